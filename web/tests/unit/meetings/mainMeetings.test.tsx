// The main page's meeting flow as the page wires it: whether a dictation holds a meeting back is the main
// dictation's own answer, including a re-insertion that pastes while no dictation is shown as running.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { resolveMessage } from '../../../src/i18n/messages';
import type { MeetingFlow } from '../../../src/meetings/meetingFlow';
import { installFakeShell } from '../shell/fakeShell';
import { viewHarness } from '../support/view';

const view = viewHarness();

afterEach(() => {
  delete (window as { __QUILLNOTE__?: unknown }).__QUILLNOTE__;
  vi.resetModules();
});

describe("the main page's meeting flow", () => {
  it('holds a meeting back while the last dictation is being pasted again', async () => {
    let pasted!: () => void;
    const shell = installFakeShell({
      get_runtime_capabilities: () => ({ systemAudio: true }),
      inject_text: () => new Promise<void>((done) => (pasted = done)),
      start_meeting_capture: () => ({ id: 'm1', microphoneName: 'Mic', systemAudioName: 'Speakers', recordingStartedAtEpochMs: Date.now() }),
    });
    // The page modules read the shell when they load, so they load after it is in place.
    const { LocalHistory } = await import('../../../src/history/localHistory');
    vi.spyOn(LocalHistory.prototype, 'list').mockResolvedValue([
      { id: 'h', userId: 'u1', createdAt: '2026-12-01T10:00:00.000Z', durationSeconds: 1, text: 'Paste me again.' },
    ]);
    const { mainDictation } = await import('../../../src/orchestration/mainDictation');
    const { useMainMeetings } = await import('../../../src/meetings/useMainMeetings');
    const { capabilitiesRead } = await import('../../../src/meetings/pageMeetings');
    let flow!: MeetingFlow;
    function Page() {
      flow = useMainMeetings('u1');
      return null;
    }
    view.mount(<Page />);
    await capabilitiesRead;

    const dictation = mainDictation();
    dictation.setUser('u1');
    await dictation.controller.refreshHistory();
    const { controller } = dictation;
    controller.reinsertShortcut({ shortcut: 'CommandOrControl+Alt+V', id: 2, state: 'Pressed' });
    controller.reinsertShortcut({ shortcut: 'CommandOrControl+Alt+V', id: 2, state: 'Released' });
    await vi.waitFor(() => expect(shell.calls.map(([command]) => command)).toContain('inject_text'));
    expect(controller.getView().captureState).toBe('idle');

    await act(() => flow.start());
    expect(shell.calls.map(([command]) => command)).not.toContain('start_meeting_capture');
    expect(flow.current.state).toBe('idle');
    expect(resolveMessage(flow.current.message, CATALOGS.en)).toBe(CATALOGS.en.meeting.finishDictationFirst);

    // Once the paste is done the same start goes ahead.
    await act(async () => pasted());
    await act(() => flow.start());
    expect(shell.calls.map(([command]) => command)).toContain('start_meeting_capture');
    expect(flow.current.state).toBe('recording');
  });
});
