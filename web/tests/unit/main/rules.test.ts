// The main window's pure rules: which view fills it, what the status cluster shows, which stored device
// choices survive a refresh.
import { describe, expect, it } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { catalogRef } from '../../../src/i18n/messages';
import type { CaptureState, MeetingStateName } from '../../../src/main/captureState';
import { survivingSelection } from '../../../src/main/devices';
import { chooseRoot } from '../../../src/main/rootChoice';
import { statusView, type CaptureMode, type MainPageId } from '../../../src/main/statusCluster';

const t = CATALOGS.en;

describe('root choice', () => {
  it.each([
    ['session check pending', { sessionChecked: false, signedIn: false, onboardingFinished: false }, 'main'],
    ['signed out', { sessionChecked: true, signedIn: false, onboardingFinished: true }, 'sign-in'],
    ['signed in, onboarding unfinished', { sessionChecked: true, signedIn: true, onboardingFinished: false }, 'onboarding'],
    ['signed in, onboarding done', { sessionChecked: true, signedIn: true, onboardingFinished: true }, 'main'],
  ] as const)('%s → %s', (_name, inputs, view) => {
    expect(chooseRoot(inputs)).toBe(view);
  });
});

describe('status cluster', () => {
  const meetingMessage = catalogRef((c) => c.meeting.interrupted);
  const view = (overrides: {
    page?: MainPageId;
    mode?: CaptureMode;
    captureState?: CaptureState;
    meeting?: MeetingStateName;
  }) =>
    statusView(
      {
        page: overrides.page ?? 'capture',
        mode: overrides.mode ?? 'dictation',
        captureState: overrides.captureState ?? 'idle',
        statusText: 'The microphone is busy.',
        meeting: { state: overrides.meeting ?? 'idle', message: meetingMessage },
        meetingSeconds: 75,
      },
      t,
    );

  it.each([
    ['idle', 'Ready', 'Ready', null],
    ['starting', 'Starting', 'Starting', null],
    ['listening', 'Listening', 'Listening', null],
    ['processing', 'Transcribing', 'Transcribing', null],
    ['done', 'Ready', 'Ready', null],
    ['error', 'Last attempt failed', 'The microphone is busy. Click to clear.', 'dictation'],
  ] as const)('dictation %s: label %s, tooltip %s', (state, label, title, clears) => {
    expect(view({ captureState: state })).toEqual({ kind: 'pill', label, className: state, title, clears });
  });

  it.each([
    ['idle', 'Ready', null],
    ['queued', 'Transcribing meeting', null],
    ['error', 'Meeting needs attention', 'meeting'],
  ] as const)('meeting mode, meeting %s: label %s, tooltip the meeting message', (state, label, clears) => {
    expect(view({ mode: 'meeting', meeting: state })).toEqual({
      kind: 'pill',
      label,
      className: state,
      title: t.meeting.interrupted,
      clears,
    });
  });

  it.each([
    ['starting', 'Starting meeting'],
    ['recording', 'Recording 1:15'],
    ['processing', 'Preparing transcription'],
  ] as const)('on the meeting card, a running meeting %s shows the pill %s', (state, label) => {
    expect(view({ mode: 'meeting', meeting: state })).toMatchObject({ kind: 'pill', label, className: state });
  });

  it.each([
    ['recording', 'Stop 1:15', true],
    ['starting', 'Starting meeting…', false],
    ['processing', 'Preparing meeting…', false],
  ] as const)('elsewhere a running meeting %s shows the stop button %s', (state, label, enabled) => {
    expect(view({ meeting: state, captureState: 'error' })).toEqual({ kind: 'stop-meeting', label, enabled });
    expect(view({ page: 'library', mode: 'meeting', meeting: state })).toEqual({ kind: 'stop-meeting', label, enabled });
  });

  it('in import mode a failed dictation is reported but not cleared by the pill', () => {
    expect(view({ mode: 'import', captureState: 'error' })).toMatchObject({ className: 'error', clears: null });
  });
});

describe('device refresh rules', () => {
  const options = {
    microphones: [{ id: 'input:1:USB', name: 'USB', isDefault: true, continuity: false }],
    outputs: [{ id: 'output:0:Speakers', name: 'Speakers', isDefault: true, continuity: false }],
  };
  const web = [{ id: 'web-usb', name: 'USB' }];

  it.each([
    [
      'an unlisted meeting microphone and output are cleared',
      { dictationMicrophone: 'web-usb', meetingMicrophone: 'input:4:Headset', meetingOutput: 'output:2:HDMI' },
      web,
      { dictationMicrophone: 'web-usb', meetingMicrophone: '', meetingOutput: '' },
    ],
    [
      'listed choices and the system default stay',
      { dictationMicrophone: '', meetingMicrophone: 'input:1:USB', meetingOutput: 'output:0:Speakers' },
      web,
      { dictationMicrophone: '', meetingMicrophone: 'input:1:USB', meetingOutput: 'output:0:Speakers' },
    ],
    [
      'an unlisted dictation microphone is cleared when the web view lists inputs',
      { dictationMicrophone: 'web-gone', meetingMicrophone: '', meetingOutput: '' },
      web,
      { dictationMicrophone: '', meetingMicrophone: '', meetingOutput: '' },
    ],
    [
      'the dictation microphone is kept when the web view lists no inputs',
      { dictationMicrophone: 'web-gone', meetingMicrophone: '', meetingOutput: '' },
      [],
      { dictationMicrophone: 'web-gone', meetingMicrophone: '', meetingOutput: '' },
    ],
  ])('%s', (_name, selection, webInputs, expected) => {
    expect(survivingSelection(selection, options, webInputs)).toEqual(expected);
  });
});
