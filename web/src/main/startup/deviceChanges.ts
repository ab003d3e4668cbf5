// Device changes refresh the lists once a burst of change events has settled. (The dictation's own watch
// closes the held microphone stream and forgets the rates at every change.)
import { useEffect, useRef } from 'react';

import { watchWebDeviceChanges } from '../../shell/afterFirstPaint';
import { watchAudioDevices } from '../../shell/bridge';
import { DEVICE_CHANGE_SETTLE_MS } from '../devices';

/** `settled` runs once, `settleMs` after the last change of a burst: each change restarts the wait. */
export function coalesceDeviceChanges(settled: () => void, settleMs = DEVICE_CHANGE_SETTLE_MS) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    changed(): void {
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        settled();
      }, settleMs);
    },
    dispose(): void {
      clearTimeout(timer);
    },
  };
}

/**
 * Follows the web view's device-change event (from shortly after the first frame on) and the program's own
 * "quillnote://audio-devices-changed" (sent on every platform); after onboarding a settled burst refreshes the lists.
 */
export function useDeviceChanges(refreshDevices: () => void, onboardingFinished: boolean): void {
  const latest = useRef({ refreshDevices, onboardingFinished });
  latest.current = { refreshDevices, onboardingFinished };
  useEffect(() => {
    const changes = coalesceDeviceChanges(() => {
      if (latest.current.onboardingFinished) latest.current.refreshDevices();
    });
    const onChange = () => changes.changed();
    const stopWeb = watchWebDeviceChanges(onChange);
    const native = watchAudioDevices(onChange);
    return () => {
      changes.dispose();
      stopWeb();
      void native.then((unlisten) => unlisten());
    };
  }, []);
}
