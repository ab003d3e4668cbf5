import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { FormattedNumber } from 'react-intl';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Every catalog is loaded here: a change of language applies at once (loading one is `catalogLoading.test.tsx`).
import '../../../src/i18n/allCatalogs';
import { currentCatalog, currentLocale, type LocaleContext } from '../../../src/i18n/context';
import { I18nProvider, LOCALE_CHANGED_EVENT, useLocale } from '../../../src/i18n/I18nProvider';
import { LanguageSelect } from '../../../src/i18n/LanguageSelect';
import { LANGUAGE_PREFERENCE_KEY } from '../../../src/i18n/locales';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
let languages: string[];

function Probe() {
  const { t, tag, preference } = useLocale();
  return (
    <p data-testid="probe">
      {t.tray.open}|{tag}|{preference}|<FormattedNumber value={1000} />
    </p>
  );
}

function probe(): string {
  return container.querySelector('[data-testid="probe"]')!.textContent!;
}

function render(onLocaleChange?: (context: LocaleContext) => void) {
  act(() =>
    root.render(
      <I18nProvider onLocaleChange={onLocaleChange}>
        <LanguageSelect compact />
        <Probe />
      </I18nProvider>,
    ),
  );
}

function select(): HTMLSelectElement {
  return container.querySelector('select')!;
}

function choose(value: string) {
  act(() => {
    select().value = value;
    select().dispatchEvent(new Event('change', { bubbles: true }));
  });
}

/** What the other window's write looks like here: the key changes and a storage event arrives. */
function otherWindowStores(value: string | null) {
  if (value === null) localStorage.removeItem(LANGUAGE_PREFERENCE_KEY);
  else localStorage.setItem(LANGUAGE_PREFERENCE_KEY, value);
  act(() => {
    window.dispatchEvent(new StorageEvent('storage', { key: LANGUAGE_PREFERENCE_KEY, newValue: value }));
  });
}

beforeEach(() => {
  languages = ['de-AT', 'en-US'];
  vi.spyOn(navigator, 'languages', 'get').mockImplementation(() => languages);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('I18nProvider', () => {
  it('starts from the system languages and announces the first context once', () => {
    const onLocaleChange = vi.fn();
    const changed = vi.fn();
    window.addEventListener(LOCALE_CHANGED_EVENT, changed);
    render(onLocaleChange);
    window.removeEventListener(LOCALE_CHANGED_EVENT, changed);

    expect(probe()).toBe(`QuillNote öffnen|de-AT|system|${new Intl.NumberFormat('de-AT').format(1000)}`);
    expect(onLocaleChange).toHaveBeenCalledTimes(1);
    expect(onLocaleChange.mock.calls[0]![0]).toMatchObject({ locale: 'de', tag: 'de-AT' });
    expect(changed).toHaveBeenCalledTimes(1);
    expect(document.documentElement.lang).toBe('de');
    expect(currentLocale()).toBe('de');
  });

  it('applies a choice at once, stores it, and "system" removes it again', () => {
    const onLocaleChange = vi.fn();
    render(onLocaleChange);
    expect(select().options[0]!.textContent).toBe('Systemsprache (Deutsch)');

    choose('fr');
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBe('fr');
    expect(probe()).toBe(`Ouvrir QuillNote|fr|fr|${new Intl.NumberFormat('fr').format(1000)}`);
    expect(currentCatalog().tray.open).toBe('Ouvrir QuillNote');
    expect(document.documentElement.lang).toBe('fr');
    expect(select().options[0]!.textContent).toBe('Langue du système (Deutsch)');
    expect(onLocaleChange).toHaveBeenCalledTimes(2);

    choose('system');
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
    expect(probe()).toMatch(/^QuillNote öffnen\|de-AT\|system\|/);
    expect(onLocaleChange).toHaveBeenCalledTimes(3);
  });

  it('follows a choice made in the other window, and a cleared storage', () => {
    const onLocaleChange = vi.fn();
    render(onLocaleChange);
    otherWindowStores('pt-BR');
    expect(probe()).toMatch(/^Abrir o QuillNote\|pt-BR\|pt-BR\|/);
    expect(select().value).toBe('pt-BR');
    expect(onLocaleChange.mock.lastCall![0]).toMatchObject({ locale: 'pt-BR' });

    // Another key changing is none of this provider's business.
    act(() => window.dispatchEvent(new StorageEvent('storage', { key: 'quillnote.desktop.other', newValue: 'x' })));
    expect(onLocaleChange).toHaveBeenCalledTimes(2);

    localStorage.clear();
    act(() => window.dispatchEvent(new StorageEvent('storage', { key: null })));
    expect(probe()).toMatch(/^QuillNote öffnen\|/);
    expect(onLocaleChange).toHaveBeenCalledTimes(3);
  });

  it('rebuilds on a change of the system languages, also when the preference names a locale', () => {
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, 'fr');
    render();
    expect(probe()).toMatch(/\|fr\|fr\|/);
    languages = ['fr-CA'];
    act(() => window.dispatchEvent(new Event('languagechange')));
    expect(probe()).toMatch(/\|fr-CA\|fr\|/);
    localStorage.removeItem(LANGUAGE_PREFERENCE_KEY);
    otherWindowStores(null);
    languages = ['sv-SE'];
    act(() => window.dispatchEvent(new Event('languagechange')));
    expect(probe()).toMatch(/^Öppna QuillNote\|sv-SE\|system\|/);
  });

  it('offers system and the 13 languages, each in its own name and language', () => {
    render();
    const options = [...select().options].map((option) => [option.value, option.textContent, option.lang]);
    expect(options).toHaveLength(14);
    expect(options[0]).toEqual(['system', 'Systemsprache (Deutsch)', '']);
    expect(options[10]).toEqual(['pt-BR', 'Português (Brasil)', 'pt-BR']);
    expect(select().getAttribute('aria-label')).toBe('App-Sprache');
    expect(container.querySelector('.language-select.compact svg')?.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('outside any provider', () => {
  it('reads the page-wide context with preference "system" and a choice that does nothing', () => {
    function Outside() {
      const { t, preference, setPreference } = useLocale();
      setPreference('de');
      return <p data-testid="probe">{`${t.tray.open}|${preference}`}</p>;
    }
    act(() => root.render(<Outside />));
    expect(probe()).toBe(`${currentCatalog().tray.open}|system`);
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
  });
});
