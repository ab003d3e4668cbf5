// The pages' localisation: catalogs, the locale context and its provider, the language picker.
//
// In a view:     const { t, f, p, rich, date, number } = useLocale();
//                f(t.shell.reviewUpdate, { version })   p(t.capture.sessionCount, count)
//                rich(t.shell.setupBanner, { file: <code>.env</code> })
// Outside views: currentCatalog() / currentLocaleContext() (for texts built in asynchronous work), and the
//                window event LOCALE_CHANGED_EVENT to rebuild texts kept outside views.
// Platform variants (`…Mac`, `…Windows`, `…Linux` keys): pickPlatform({ mac, windows, linux }).
// Texts received from the native core or the backend: resolveMessage(message, t) / translateMessage(text, t).
// Catalogs: English is part of the page, every other language a chunk loaded on first need (loadCatalog);
// tests and benchmarks import `allCatalogs.ts` for all 13 at once.
// A new key goes into catalogs/en.json with its text and, at the same place, into the other 12 catalogs as
// null (untranslated); the catalog test holds every catalog to the English key paths and placeholders.
export {
  LOCALES,
  LOCALE_NAMES,
  catalogLeaves,
  catalogText,
  isLocale,
  isPluralRecord,
  type Catalog,
  type Locale,
  type PluralForms,
} from './catalog';
export { catalogLocale, loadCatalog, loadedCatalog } from './catalogStore';
export {
  activateLocaleContext,
  createLocaleContext,
  currentCatalog,
  currentLocale,
  currentLocaleContext,
  formatTemplate,
  type LocaleContext,
  type TemplateValues,
} from './context';
export {
  I18nProvider,
  LOCALE_CHANGED_EVENT,
  useLocale,
  viewLocaleContext,
  type I18nProviderProps,
  type ViewLocaleContext,
} from './I18nProvider';
export { LanguageSelect } from './LanguageSelect';
export {
  LANGUAGE_PREFERENCE_KEY,
  detectLocale,
  formattingTag,
  normalizeLocale,
  readLanguagePreference,
  resolveLocale,
  systemLanguages,
  writeLanguagePreference,
  type LanguagePreference,
} from './locales';
export { currentPlatform, isMacPlatform, pickPlatform, type Platform } from './platform';
export { sendTrayLabels, trayLabels, type TrayLabels } from './trayLabels';
export {
  catalogRef,
  resolveMessage,
  translateMessage,
  type CatalogRef,
  type MessageFallback,
  type MessageValue,
} from './messages';
