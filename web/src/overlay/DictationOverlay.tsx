import { Mic } from 'lucide-react';

import { useLocale } from '../i18n/I18nProvider';

// The overlay window's root view: the microphone pill (a placeholder until the overlay is built).
export default function DictationOverlay() {
  const { t } = useLocale();
  return (
    <div className="desktop-overlay idle" data-root="overlay" role="img" aria-label={t.overlay.idle}>
      <span className="overlay-icon">
        <Mic size={16} aria-hidden="true" />
      </span>
    </div>
  );
}
