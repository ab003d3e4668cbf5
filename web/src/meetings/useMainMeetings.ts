// The main page's meeting flow for its whole life: who is signed in, whether a dictation runs, and the
// meeting's own busy state told to the dictation, so neither starts while the other records.
import { useEffect, useMemo, useRef } from 'react';

import { meetingBusy } from '../main/captureState';
import { dictationHooks, mainDictation } from '../orchestration/mainDictation';
import type { MeetingFlow } from './meetingFlow';
import type { MeetingHost } from './pageMeetings';
import { useMeetingController } from './useMeetingController';

export function useMainMeetings(userId: string | null, showMeetingCapture: () => void = () => {}): MeetingFlow {
  const latest = useRef({ userId, showMeetingCapture });
  latest.current = { userId, showMeetingCapture };
  const host = useMemo<MeetingHost>(
    () => ({
      userId: () => latest.current.userId ?? undefined,
      installingUpdate: () => dictationHooks.updateInstalling(),
      // A re-insertion pastes while the dictation's view shows nothing running: ask the controller.
      dictationBusy: () => mainDictation().controller.busy(),
      refreshAccount: () => dictationHooks.refreshAccount(),
      overlayAllowed: () => !!latest.current.userId && dictationHooks.onboardingFinished(),
      showMeetingCapture: () => latest.current.showMeetingCapture(),
    }),
    [],
  );
  const { flow } = useMeetingController(host, userId ?? undefined);
  useEffect(() => {
    dictationHooks.meetingBusy = () => meetingBusy(flow.current.state);
  }, [flow]);
  return flow;
}
