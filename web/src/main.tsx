import { StrictMode, useEffect, type ComponentType, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

import { loadCatalog } from './i18n/catalogStore';
import { I18nProvider } from './i18n/I18nProvider';
import { readLanguagePreference, resolveLocale } from './i18n/locales';
import { currentPlatform } from './i18n/platform';
import { sendTrayLabels } from './i18n/trayLabels';
import { isInstalledApp, pageInterface } from './shell/pageInterface';
import { installTestProbe } from './shell/testProbe';
import './styles/index.css';

const isOverlay = isInstalledApp() && pageInterface()?.currentWindow().label === 'overlay';

// The styles pick the text fonts by platform.
document.documentElement.dataset.platform = currentPlatform();

if (isOverlay) {
  document.documentElement.classList.add('overlay-root');
  document.body.classList.add('overlay-body');
}

// The window's language and its root view load side by side; the provider shows the root once its texts are in.
void loadCatalog(resolveLocale(readLanguagePreference())).catch(() => {
  // The provider asks again and says why.
});
// Each window's import stands in a function of its own: the build preloads an import's chunks with it, and
// two imports the minifier folds into one expression preload one list for both, so each window fetched the
// other's chunks too.
const loadOverlay = () => import('./overlay/DictationOverlay');
const loadMain = () =>
  import('./main/App').then(async (module) => {
    await module.firstViewReady();
    return module;
  });
const rootModule: Promise<{ default: ComponentType }> = isOverlay ? loadOverlay() : loadMain();

// Effects run children first, so by the time this one runs every listener the root view registered on
// mount is in place and the shell may deliver the events it held back.
function ShellReady({ children }: { children: ReactNode }) {
  useEffect(() => {
    installTestProbe();
    pageInterface()?.ready();
  }, []);
  return children;
}

// The tray menu is the main window's: the overlay never relabels it.
const onLocaleChange = isOverlay ? undefined : sendTrayLabels;

// The page renders once its root view can show its first view, with no suspended first render: React holds back revealing
// a suspended boundary's content until 300 ms after its fallback showed, which delayed the first picture.
void rootModule.then(({ default: Root }) => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <I18nProvider onLocaleChange={onLocaleChange}>
        <ShellReady>
          <Root />
        </ShellReady>
      </I18nProvider>
    </StrictMode>,
  );
});
