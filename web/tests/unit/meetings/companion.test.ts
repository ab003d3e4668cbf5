// The companion prompts: which devices are offered, when a prompt may come, what each answer does, and
// how often a meeting window is offered.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import {
  DECLINED_KEY,
  newDevices,
  readCompanionPreferences,
  readDeclined,
  writeCompanionPreferences,
} from '../../../src/meetings/companionRules';
import { CompanionWatcher, MEETING_CHECK_MS, SETTLE_MS, type WatcherInputs } from '../../../src/meetings/companionWatcher';
import type { AudioDeviceOption, MeetingContext } from '../../../src/shell/nativeTypes';
import { memoryStorage } from '../standIn';

const en = CATALOGS.en;
const mic = (id: string, name: string, continuity = false): AudioDeviceOption => ({ id, name, isDefault: false, continuity });
const BUILT_IN = mic('input:0:Built-in Audio Analog Stereo', 'Built-in Audio Analog Stereo');
const SPEAKERS = mic('mac-system', 'All computer audio');

describe('new devices', () => {
  it.each([
    ['a new USB microphone', mic('input:3:Studio Mic', 'Studio Mic'), true],
    ['the same device at another position', mic('input:7:Built-in Audio Analog Stereo', 'Built-in Audio Analog Stereo'), false],
    ['a virtual driver', mic('input:4:BlackHole 2ch', 'BlackHole 2ch'), false],
    ['a meeting app driver', mic('input:4:ZoomAudioDevice', 'ZoomAudioDevice'), false],
    ['an aggregate', mic('input:4:Aggregate Device', 'Aggregate Device'), false],
    ['a continuity device', mic('input:4:Phone Microphone', 'Phone Microphone', true), false],
    ['the default entry', mic('default', 'Default'), false],
    ['a monitor of an output', mic('input:5:Monitor of USB Headset', 'Monitor of USB Headset'), false],
    ['a blank name', mic('input:5:x', '  '), false],
    ['a declined name', mic('input:5:Desk Mic', 'Desk Mic'), false],
  ])('%s → %s', (_, device, offered) => {
    expect(newDevices([BUILT_IN], [BUILT_IN, device], ['Desk Mic']).length).toBe(offered ? 1 : 0);
  });

  it('learns nothing from an earlier list without ids', () => {
    expect(newDevices([{ id: '', name: 'Mic' }], [mic('input:1:USB', 'USB')], [])).toEqual([]);
  });
});

describe('stored preferences', () => {
  it('reads defaults from anything unreadable, and forgets declined names when the behaviour changes', () => {
    const storage = memoryStorage();
    expect(readCompanionPreferences(storage)).toEqual({ deviceSwitch: 'ask', meetingDetection: true });
    storage.setItem('quillnote.desktop.companion.v1', '{"deviceSwitch":"sometimes","meetingDetection":0}');
    expect(readCompanionPreferences(storage)).toEqual({ deviceSwitch: 'ask', meetingDetection: true });
    storage.setItem('quillnote.desktop.companion.v1', '[');
    expect(readCompanionPreferences(storage)).toEqual({ deviceSwitch: 'ask', meetingDetection: true });
    storage.setItem(DECLINED_KEY, '["Studio Mic"]');
    const announce = vi.fn();
    writeCompanionPreferences(storage, { deviceSwitch: 'ask', meetingDetection: false }, announce);
    expect(readDeclined(storage)).toEqual(['Studio Mic']);
    writeCompanionPreferences(storage, { deviceSwitch: 'automatic', meetingDetection: false }, announce);
    expect(readDeclined(storage)).toEqual([]);
    expect(readCompanionPreferences(storage)).toEqual({ deviceSwitch: 'automatic', meetingDetection: false });
    expect(announce).toHaveBeenCalledTimes(2);
  });
});

function setup() {
  const storage = memoryStorage();
  const notices: { input: { kind: string; title: string; detail: string }; answer: (a: 'primary' | 'secondary') => void }[] = [];
  const env = { now: 1_000_000 };
  const contexts: (MeetingContext | null)[] = [];
  const deps = {
    installedApp: true,
    storage: () => storage,
    catalog: () => en,
    now: () => env.now,
    refresh: vi.fn(),
    select: vi.fn(),
    startMeeting: vi.fn(),
    sendAudio: vi.fn(async () => {}),
    showNotice: vi.fn((input, answer) => void notices.push({ input, answer })),
    dismissNotice: vi.fn(),
    meetingContext: vi.fn(async () => contexts.shift() ?? null),
  };
  const watcher = new CompanionWatcher(deps);
  const base: WatcherInputs = {
    ready: true,
    loading: false,
    devices: { microphones: [BUILT_IN], outputs: [SPEAKERS] },
    dictationMicrophones: [{ id: 'web-built-in', name: 'Built-in Audio Analog Stereo' }],
    selection: { dictation: '', microphone: '', output: '' },
    busy: false,
  };
  const inputs = (change: Partial<WatcherInputs> = {}) => ({ ...base, ...change });
  return { watcher, deps, notices, env, storage, contexts, inputs };
}

const HEADSET = mic('input:2:USB Headset', 'USB Headset');
const withHeadset = { microphones: [BUILT_IN, HEADSET], outputs: [SPEAKERS] };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the device prompt', () => {
  it('sets a baseline with the first lists, then offers a new microphone and switches on request', () => {
    const { watcher, deps, notices, inputs } = setup();
    watcher.update(inputs({ devices: withHeadset }));
    expect(notices).toEqual([]);
    expect(deps.sendAudio).toHaveBeenCalledTimes(1);
    const studio = mic('input:3:Studio Mic', 'Studio Mic');
    watcher.update(inputs({ devices: { microphones: [BUILT_IN, HEADSET, studio], outputs: [SPEAKERS] } }));
    expect(notices.map((n) => n.input)).toEqual([
      { kind: 'device', title: en.companion.deviceNew, detail: `Studio Mic. ${en.companion.deviceAsk}`, action: en.companion.switch, secondary: en.companion.keepCurrent },
    ]);
    notices[0].answer('primary');
    expect(deps.select).toHaveBeenCalledWith({ dictation: '', microphone: 'input:3:Studio Mic', output: '' });
  });

  it('waits through a recording and offers the headset 1.5 s after it ended', async () => {
    const { watcher, deps, notices, env, inputs } = setup();
    watcher.update(inputs());
    watcher.update(inputs({ busy: true }));
    watcher.update(inputs({ busy: true, devices: withHeadset }));
    expect(notices).toEqual([]);
    watcher.update(inputs({ devices: withHeadset }));
    expect(notices).toEqual([]);
    env.now += SETTLE_MS;
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(deps.refresh).toHaveBeenCalledTimes(1);
    expect(notices.map((n) => n.input.detail)).toEqual([`USB Headset. ${en.companion.deviceAsk}`]);
  });

  it('remembers a declined name unless it is generic, until the behaviour changes', () => {
    const { watcher, notices, storage, inputs } = setup();
    watcher.update(inputs());
    watcher.update(inputs({ devices: { microphones: [BUILT_IN, mic('input:4:Microphone 3', 'Microphone 3')], outputs: [SPEAKERS] } }));
    notices.at(-1)!.answer('secondary');
    expect(readDeclined(storage)).toEqual([]);
    watcher.update(inputs());
    watcher.update(inputs({ devices: { microphones: [BUILT_IN, mic('input:4:Studio Mic', 'Studio Mic')], outputs: [SPEAKERS] } }));
    notices.at(-1)!.answer('secondary');
    expect(readDeclined(storage)).toEqual(['Studio Mic']);
    const shown = notices.length;
    watcher.update(inputs());
    watcher.update(inputs({ devices: { microphones: [BUILT_IN, mic('input:4:Studio Mic', 'Studio Mic')], outputs: [SPEAKERS] } }));
    expect(notices.length).toBe(shown);
    writeCompanionPreferences(storage, { deviceSwitch: 'automatic', meetingDetection: true }, () => {});
    expect(readDeclined(storage)).toEqual([]);
  });

  it('switches at once when automatic, and Undo goes back to the earlier choice of the lists still there', () => {
    const { watcher, deps, notices, storage, inputs } = setup();
    writeCompanionPreferences(storage, { deviceSwitch: 'automatic', meetingDetection: true }, () => {});
    const before = { dictation: '', microphone: BUILT_IN.id, output: 'mac-system' };
    watcher.update(inputs({ selection: before }));
    const headphones = mic('output:1:USB Headphones', 'USB Headphones');
    watcher.update(inputs({ selection: before, devices: { microphones: [BUILT_IN, HEADSET], outputs: [SPEAKERS, headphones] } }));
    expect(deps.select).toHaveBeenLastCalledWith({ dictation: '', microphone: HEADSET.id, output: headphones.id });
    expect(notices[0].input).toMatchObject({ title: en.companion.deviceUpdated, detail: `USB Headset · USB Headphones. ${en.companion.deviceReady}` });
    // The built-in microphone went away meanwhile: undo falls back to the system default for it.
    watcher.update(inputs({ selection: before, devices: { microphones: [HEADSET], outputs: [SPEAKERS, headphones] } }));
    notices[0].answer('primary');
    expect(deps.select).toHaveBeenLastCalledWith({ dictation: '', microphone: '', output: 'mac-system' });
  });

  it('offers nothing when switched off, and drops the baseline and the notice when no longer ready', () => {
    const { watcher, deps, notices, storage, inputs } = setup();
    writeCompanionPreferences(storage, { deviceSwitch: 'off', meetingDetection: true }, () => {});
    watcher.update(inputs());
    watcher.update(inputs({ devices: withHeadset }));
    expect(notices).toEqual([]);
    watcher.update(inputs({ ready: false }));
    expect(deps.dismissNotice).toHaveBeenCalled();
  });
});

describe('the meeting prompt', () => {
  it('offers a provider once in 15 minutes, each provider on its own, and starts on request', async () => {
    const { watcher, deps, notices, env, contexts, inputs } = setup();
    watcher.update(inputs());
    contexts.push({ provider: 'Zoom', confidence: 'high' }, { provider: 'Microsoft Teams', confidence: 'high' }, { provider: 'Zoom', confidence: 'high' });
    for (let i = 0; i < 3; i++) {
      env.now += 60_000;
      await vi.advanceTimersByTimeAsync(MEETING_CHECK_MS);
    }
    expect(notices.map((n) => n.input.title)).toEqual(['Zoom meeting window detected', 'Microsoft Teams meeting window detected']);
    notices[0].answer('primary');
    expect(deps.startMeeting).toHaveBeenCalledTimes(1);
    contexts.push({ provider: 'Zoom', confidence: 'high' });
    env.now += 900_000;
    await vi.advanceTimersByTimeAsync(MEETING_CHECK_MS);
    expect(notices).toHaveLength(3);
  });

  it('does not look while busy or switched off, and ignores a failed look', async () => {
    const { watcher, deps, storage, inputs } = setup();
    watcher.update(inputs({ busy: true }));
    await vi.advanceTimersByTimeAsync(MEETING_CHECK_MS);
    writeCompanionPreferences(storage, { deviceSwitch: 'ask', meetingDetection: false }, () => {});
    watcher.update(inputs());
    await vi.advanceTimersByTimeAsync(MEETING_CHECK_MS);
    expect(deps.meetingContext).not.toHaveBeenCalled();
    writeCompanionPreferences(storage, { deviceSwitch: 'ask', meetingDetection: true }, () => {});
    deps.meetingContext.mockRejectedValueOnce(new Error('accessibility_permission_required'));
    await vi.advanceTimersByTimeAsync(MEETING_CHECK_MS);
    expect(deps.meetingContext).toHaveBeenCalledTimes(1);
    watcher.stop();
    await vi.advanceTimersByTimeAsync(MEETING_CHECK_MS * 2);
    expect(deps.meetingContext).toHaveBeenCalledTimes(1);
  });
});
