// What the main page does for dictation when the microphones change or the user leaves: a device change
// (the web view's own event, followed from shortly after the first frame on, or the native
// "quillnote://audio-devices-changed") closes the held stream, forgets every remembered rate and resolved input and ends a recording whose microphone is gone at once,
// and, once a burst of changes has settled, probes the chosen microphone's native rate, resolves it again
// and looks for a gone microphone again (the web view's list may follow the sound server late); choosing a
// microphone probes it; signing out closes the held stream.
import { watchWebDeviceChanges } from '../shell/afterFirstPaint';
import { watchAudioDevices } from '../shell/bridge';
import { forgetResolvedInputs, learnResolvedInput } from './dictationConfig';
import { dictationMicrophone, setDictationMicrophone } from './deviceChoices';
import { checkRecordingInputs } from './dictationRecorder';
import { forgetRates, probeNativeRate } from './sampleRates';
import { warmStreamPool } from './warmStreamPool';

/** Quiet time after the last change of a burst before the chosen microphone is probed again. */
export const REPROBE_AFTER_MS = 250;

/** Starts following device changes; answers the function that stops it. */
export function watchDictationDevices(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const changed = () => {
    if (stopped) return;
    warmStreamPool.flush();
    forgetRates();
    forgetResolvedInputs();
    void checkRecordingInputs();
    clearTimeout(timer);
    timer = setTimeout(() => {
      void probeNativeRate(dictationMicrophone());
      void learnResolvedInput(dictationMicrophone());
      void checkRecordingInputs();
    }, REPROBE_AFTER_MS);
  };
  const stopWeb = watchWebDeviceChanges(changed);
  const native = watchAudioDevices(changed).catch(() => () => {});
  return () => {
    stopped = true;
    clearTimeout(timer);
    stopWeb();
    void native.then((unlisten) => unlisten());
  };
}

/** Stores the dictation microphone ('' = the system default) and learns its native rate. */
export function chooseDictationMicrophone(id: string): void {
  setDictationMicrophone(id);
  void probeNativeRate(id);
}

/** Signing out: the held microphone stream closes. */
export function releaseDictationMicrophone(): void {
  warmStreamPool.flush();
}
