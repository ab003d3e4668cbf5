import { AudioLines, BookOpen, Mic, MessageSquareText, Settings } from 'lucide-react';

import { LanguageSelect } from '../i18n/LanguageSelect';
import { useLocale } from '../i18n/I18nProvider';
import '../styles/App.css';

// The main window's root view (a placeholder until the main layout is built).
export default function App() {
  const { t } = useLocale();
  const nav = [
    { label: t.shell.navCapture, icon: Mic },
    { label: t.shell.navLibrary, icon: BookOpen },
    { label: t.shell.navFeedback, icon: MessageSquareText },
    { label: t.shell.navSettings, icon: Settings },
  ];
  return (
    <div className="app-shell" data-root="main">
      <aside className="sidebar">
        <div className="brand">
          <span className="brand-mark">
            <AudioLines size={17} aria-hidden="true" />
          </span>
          QuillNote
        </div>
        <nav className="nav" aria-label={t.shell.mainNavigation}>
          {nav.map(({ label, icon: Icon }, index) => (
            <button key={label} type="button" className={index === 0 ? 'nav-item active' : 'nav-item'}>
              <Icon size={17} aria-hidden="true" />
              <span className="nav-label">{label}</span>
            </button>
          ))}
        </nav>
        <div className="privacy-note">
          <strong>{t.shell.privacyTitle}</strong>
          {t.shell.privacyBodyNoLocal}
        </div>
      </aside>
      <main className="main">
        <header className="topbar">
          <div>
            <div className="eyebrow">{t.shell.eyebrowCapture}</div>
            <h1>{t.shell.titleCapture}</h1>
          </div>
          <div className="status-cluster">
            <LanguageSelect compact />
            <span className="status-pill ready">
              <span className="status-dot" />
              {t.status.ready}
            </span>
          </div>
        </header>
      </main>
    </div>
  );
}
