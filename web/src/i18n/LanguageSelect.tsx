// The language picker: "system" (named after the language detected now) and the 13 languages, each in its
// own name and marked with its own language code.
import { ChevronDown, Globe } from 'lucide-react';
import { useId, type ChangeEvent } from 'react';

import { LOCALES, LOCALE_NAMES, isLocale } from './catalog';
import { useLocale } from './I18nProvider';
import { detectLocale, systemLanguages } from './locales';

export interface LanguageSelectProps {
  compact?: boolean;
}

export function LanguageSelect({ compact = false }: LanguageSelectProps) {
  const { t, f, preference, setPreference } = useLocale();
  const id = useId();
  const onChange = (event: ChangeEvent<HTMLSelectElement>) => {
    const value = event.target.value;
    setPreference(isLocale(value) ? value : 'system');
  };
  return (
    <div className={compact ? 'language-select compact' : 'language-select'}>
      {compact && <Globe size={15} aria-hidden="true" focusable="false" />}
      <label className="visually-hidden" htmlFor={id}>
        {t.language.label}
      </label>
      <select id={id} value={preference} onChange={onChange} aria-label={t.language.label}>
        <option value="system">{f(t.language.system, { language: LOCALE_NAMES[detectLocale(systemLanguages())] })}</option>
        {LOCALES.map((locale) => (
          <option key={locale} value={locale} lang={locale}>
            {LOCALE_NAMES[locale]}
          </option>
        ))}
      </select>
      <ChevronDown className="language-select-chevron" size={14} aria-hidden="true" focusable="false" />
    </div>
  );
}
