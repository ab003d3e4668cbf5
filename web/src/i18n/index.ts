// The pages' localisation: catalogs, the locale context and its provider, the language picker.
export {
  CATALOGS,
  LOCALES,
  LOCALE_NAMES,
  RAW_CATALOGS,
  catalogLeaves,
  catalogText,
  isLocale,
  isPluralRecord,
  type Catalog,
  type Locale,
  type PluralForms,
} from './catalog';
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
