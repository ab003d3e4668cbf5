import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../../src/i18n/allCatalogs';
import { activateLocaleContext, createLocaleContext } from '../../../src/i18n/context';
import * as bridge from '../../../src/shell/bridge';
import { installFakeShell } from './fakeShell';

const UPLOAD = {
  path: '/data/meeting-recovery/a.wav',
  uploadUrl: 'https://storage.test/upload',
  completionUrl: 'https://backend.test/complete',
  completionToken: 'token',
  jobId: 'job-1',
  mimeType: 'audio/wav',
  uploadToken: null,
  storagePath: 'user/a.wav',
};

interface Row {
  name: string;
  call: () => Promise<unknown>;
  /** The command and argument object sent inside the installed app. */
  sends: [string, Record<string, unknown> | undefined];
  /** The preview's answer, or the error it fails with; absent for operations only the app's callers use. */
  preview?: { value: unknown } | { error: string };
}

const MEETING = { error: 'Meeting capture requires the installed QuillNote app.' };
const UPLOAD_ONLY = { error: 'Meeting upload requires the installed QuillNote app.' };

const ROWS: Row[] = [
  {
    name: 'runtime capabilities',
    call: bridge.getRuntimeCapabilities,
    sends: ['get_runtime_capabilities', undefined],
    preview: {
      value: { platform: 'browser-preview', globalShortcut: false, textInjection: false, microphone: true, systemAudio: false },
    },
  },
  { name: 'remember target', call: bridge.rememberInsertionTarget, sends: ['remember_insertion_target', undefined], preview: { value: false } },
  { name: 'follow target', call: () => bridge.followInsertionTarget(), sends: ['follow_insertion_target', { reset: false }], preview: { value: false } },
  { name: 'reset target', call: () => bridge.followInsertionTarget(true), sends: ['follow_insertion_target', { reset: true }], preview: { value: false } },
  { name: 'shortcut release', call: () => bridge.waitForShortcutRelease('Ctrl+Space'), sends: ['wait_for_shortcut_release', { shortcut: 'Ctrl+Space' }], preview: { value: false } },
  { name: 'hands-free label', call: () => bridge.setTrayHandsFree('Stop'), sends: ['set_tray_hands_free', { label: 'Stop' }] },
  { name: 'device lists', call: bridge.listAudioDevices, sends: ['list_audio_devices', undefined], preview: { value: { microphones: [], outputs: [] } } },
  { name: 'input routes', call: bridge.inputRoutes, sends: ['input_routes', undefined], preview: { value: undefined } },
  { name: 'sample rate', call: () => bridge.inputSampleRate('USB Mic'), sends: ['input_sample_rate', { label: 'USB Mic' }], preview: { value: undefined } },
  { name: 'default sample rate', call: () => bridge.inputSampleRate(null), sends: ['input_sample_rate', { label: null }], preview: { value: undefined } },
  { name: 'begin mic start', call: bridge.beginMicStart, sends: ['begin_mic_start', undefined], preview: { value: undefined } },
  { name: 'end mic start', call: bridge.endMicStart, sends: ['end_mic_start', undefined], preview: { value: undefined } },
  {
    name: 'meeting start with devices',
    call: () => bridge.startMeetingCapture({ userId: 'u', microphoneId: 'input:0:USB', systemAudioId: 'mac-system' }),
    sends: ['start_meeting_capture', { userId: 'u', microphoneId: 'input:0:USB', systemAudioId: 'mac-system' }],
    preview: MEETING,
  },
  {
    name: 'meeting start, empty ids',
    call: () => bridge.startMeetingCapture({ userId: 'u', microphoneId: '', systemAudioId: '' }),
    sends: ['start_meeting_capture', { userId: 'u', microphoneId: null, systemAudioId: null }],
    preview: MEETING,
  },
  {
    name: 'meeting start, absent ids',
    call: () => bridge.startMeetingCapture({ userId: 'u' }),
    sends: ['start_meeting_capture', { userId: 'u', microphoneId: null, systemAudioId: null }],
    preview: MEETING,
  },
  { name: 'meeting stop', call: bridge.stopMeetingCapture, sends: ['stop_meeting_capture', undefined], preview: MEETING },
  { name: 'prepare upload', call: () => bridge.prepareMeetingUpload('/p.wav'), sends: ['prepare_meeting_upload', { path: '/p.wav' }], preview: UPLOAD_ONLY },
  { name: 'upload', call: () => bridge.uploadMeetingAudio(UPLOAD), sends: ['upload_meeting_audio', UPLOAD], preview: UPLOAD_ONLY },
  { name: 'recover', call: () => bridge.recoverInterruptedMeetings('u'), sends: ['recover_interrupted_meetings', { userId: 'u' }], preview: { value: [] } },
  { name: 'delete recording', call: () => bridge.deleteMeetingAudio('/p.wav'), sends: ['delete_meeting_audio', { path: '/p.wav' }], preview: { value: undefined } },
  { name: 'reveal recording', call: () => bridge.revealMeetingAudio('/p.wav'), sends: ['reveal_meeting_audio', { path: '/p.wav' }], preview: { value: undefined } },
  {
    name: 'retain recording',
    call: () => bridge.retainMeetingAudio('/p.wav', 't-1'),
    sends: ['retain_meeting_audio', { path: '/p.wav', transcriptionId: 't-1' }],
    preview: MEETING,
  },
  { name: 'delete kept', call: () => bridge.deletePlaybackAudio('/k.wav'), sends: ['delete_playback_audio', { path: '/k.wav' }], preview: { value: undefined } },
  { name: 'prune kept', call: () => bridge.prunePlaybackAudio(['/k.wav']), sends: ['prune_playback_audio', { keep: ['/k.wav'] }], preview: { value: 0 } },
  { name: 'kept exists', call: () => bridge.playbackAudioExists('/k.wav'), sends: ['playback_audio_exists', { path: '/k.wav' }], preview: { value: false } },
  { name: 'discard import', call: () => bridge.discardAudioImport('i-1'), sends: ['discard_audio_import', { id: 'i-1' }], preview: { value: undefined } },
  { name: 'accessibility status', call: bridge.macAccessibilityStatus, sends: ['mac_accessibility_status', undefined] },
  { name: 'accessibility prompt', call: bridge.requestMacAccessibility, sends: ['request_mac_accessibility', undefined] },
  { name: 'accessibility pane', call: bridge.openMacAccessibilitySettings, sends: ['open_mac_accessibility_settings', undefined] },
  { name: 'Fn on', call: bridge.registerFnShortcut, sends: ['register_fn_shortcut', undefined] },
  { name: 'Fn off', call: bridge.unregisterFnShortcut, sends: ['unregister_fn_shortcut', undefined] },
  { name: 'overlay visibility', call: () => bridge.overlaySetVisible(true), sends: ['overlay_set_visible', { visible: true }] },
  { name: 'overlay heartbeat', call: () => bridge.overlayPong(7), sends: ['overlay_pong', { seq: 7 }] },
  { name: 'browser sign-in', call: () => bridge.webAuth('https://auth.test/'), sends: ['web_auth', { url: 'https://auth.test/' }] },
  { name: 'meeting context', call: bridge.getMeetingContext, sends: ['get_meeting_context', undefined] },
  { name: 'insert text', call: () => bridge.injectText('Hello'), sends: ['inject_text', { text: 'Hello' }] },
  { name: 'copy text', call: () => bridge.copyText(' '), sends: ['copy_text', { text: ' ' }] },
];

const writeText = vi.fn(async (_text: string) => {});

beforeEach(() => {
  activateLocaleContext(createLocaleContext('en', 'en'));
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  writeText.mockClear();
});

afterEach(() => {
  delete window.__QUILLNOTE__;
});

describe('inside the installed app', () => {
  it.each(ROWS)('$name sends its command with exactly its arguments', async ({ call, sends }) => {
    const shell = installFakeShell();
    await call();
    expect(shell.calls).toEqual([sends]);
  });

  it('passes a command rejection through unchanged and answers null sample rates as no value', async () => {
    const sentence = 'QuillNote is still finishing the previous insertion. Your text is saved in QuillNote.';
    installFakeShell({ inject_text: () => Promise.reject(sentence), input_sample_rate: () => null });
    await expect(bridge.injectText('Hello')).rejects.toBe(sentence);
    expect(await bridge.inputSampleRate(null)).toBeUndefined();
  });

  it('sends no text of white space to be inserted, and no empty text to be copied', async () => {
    const shell = installFakeShell();
    await bridge.injectText('  \n ');
    await bridge.copyText('');
    expect(shell.calls).toEqual([]);
    expect(writeText).not.toHaveBeenCalled();
  });

  it('relabels the tray without waiting, whatever the shell does with it', async () => {
    const shell = installFakeShell({ set_tray_labels: () => Promise.reject(new Error('no tray')) });
    const labels = { open: 'Open', showOverlay: 'Show', quit: 'Quit', tooltip: 'Ready' };
    expect(bridge.setTrayLabels(labels)).toBeUndefined();
    expect(shell.calls).toEqual([['set_tray_labels', { labels }]]);
    window.__QUILLNOTE__!.invoke = () => {
      throw new Error('shell gone');
    };
    expect(() => bridge.setTrayLabels(labels)).not.toThrow();
    // A rejection left unhandled would fail the run after this test.
    await new Promise((done) => setTimeout(done, 0));
  });
});

describe('in a browser preview', () => {
  it.each(ROWS.filter((row) => row.preview))('$name: fixed answer, nothing sent', async ({ call, preview }) => {
    if ('value' in preview!) expect(await call()).toEqual(preview.value);
    else await expect(call()).rejects.toThrow(preview!.error);
  });

  it('fails in the current language', async () => {
    activateLocaleContext(createLocaleContext('de', 'de'));
    const german = createLocaleContext('de', 'de').t.errors.installedAppMeeting;
    await expect(bridge.stopMeetingCapture()).rejects.toThrow(german);
  });

  it('rejects operations meant for the installed app with a code the message mapping hides', async () => {
    for (const row of ROWS.filter((candidate) => !candidate.preview && !candidate.sends[0].endsWith('_text'))) {
      await expect(row.call(), row.name).rejects.toThrow(bridge.INSTALLED_APP_REQUIRED);
    }
  });

  it('inserts and copies through the web clipboard', async () => {
    await bridge.injectText('Hello');
    await bridge.copyText(' ');
    await bridge.injectText('   ');
    await bridge.copyText('');
    expect(writeText.mock.calls).toEqual([['Hello'], [' ']]);
  });

  it('does not relabel the tray, and watches no devices', async () => {
    bridge.setTrayLabels({ open: 'Open', showOverlay: 'Show', quit: 'Quit', tooltip: 'Ready' });
    const unlisten = await bridge.watchAudioDevices(() => {});
    expect(() => unlisten()).not.toThrow();
  });
});

describe('audio-device watch', () => {
  it('calls back without arguments on each change until unsubscribed', async () => {
    const shell = installFakeShell();
    const onChange = vi.fn();
    const unlisten = await bridge.watchAudioDevices(onChange);
    shell.deliver('quillnote://audio-devices-changed');
    shell.deliver('quillnote://audio-devices-changed', { ignored: true });
    expect(onChange.mock.calls).toEqual([[], []]);
    unlisten();
    expect(shell.listening('quillnote://audio-devices-changed')).toBe(0);
  });
});

describe('the native command table', () => {
  // The pages and the native dispatcher must agree on every name and argument key: an unknown key is
  // ignored natively and a missing one fails the call, so a mismatch only shows in the real program.
  const source = readFileSync(resolve(import.meta.dirname, '../../../../src/lib/command_table.cpp'), 'utf8');
  const argLists = new Map(
    [...source.matchAll(/constexpr ArgSpec (k\w+)\[\] = \{([\s\S]*?)\};/g)].map((match) => [
      match[1]!,
      [...match[2]!.matchAll(/\{"(\w+)",/g)].map((key) => key[1]!),
    ]),
  );
  const native = new Map(
    [...source.matchAll(/\{\w+, "(\w+)", \w+, (none\(\)|k\w+)/g)].map((match) => [
      match[1]!,
      match[2] === 'none()' ? [] : argLists.get(match[2]!)!,
    ]),
  );
  // The import commands are sent by the chunked import and the compression (tested with them).
  const composite: [string, string[]][] = [
    ['set_tray_labels', ['labels']],
    ['begin_audio_import', ['extension']],
    ['append_audio_import_chunk', ['id', 'offset', 'data']],
    ['compress_audio_import', ['id', 'expectedDurationSeconds', 'partSeconds', 'maxPartBytes']],
  ];

  it('has an operation for each of the 37 commands, with the native argument keys', () => {
    const sent = new Map<string, string[]>(composite);
    for (const { sends } of ROWS) sent.set(sends[0], Object.keys(sends[1] ?? {}));
    expect(native.size).toBe(37);
    expect([...sent.keys()].sort()).toEqual([...native.keys()].sort());
    for (const [command, keys] of sent) expect(keys.sort(), command).toEqual([...native.get(command)!].sort());
  });
});
