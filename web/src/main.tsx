import { StrictMode, Suspense, lazy, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

import { isInstalledApp, pageInterface } from './shell/pageInterface';
import './styles/index.css';

const isOverlay = isInstalledApp() && pageInterface()?.currentWindow().label === 'overlay';

if (isOverlay) {
  document.documentElement.classList.add('overlay-root');
  document.body.classList.add('overlay-body');
}

const Root = isOverlay
  ? lazy(() => import('./overlay/DictationOverlay'))
  : lazy(() => import('./main/App'));

// Effects run children first, so by the time this one runs every listener the root view registered on
// mount is in place and the shell may deliver the events it held back.
function ShellReady({ children }: { children: ReactNode }) {
  useEffect(() => {
    pageInterface()?.ready();
  }, []);
  return children;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Suspense fallback={null}>
      <ShellReady>
        <Root />
      </ShellReady>
    </Suspense>
  </StrictMode>,
);
