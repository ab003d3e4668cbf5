// The meeting card and the meeting recordings panel, rendered with their real catalog texts.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { I18nProvider } from '../../../src/i18n/I18nProvider';
import { catalogRef } from '../../../src/i18n/messages';
import { MeetingCard, type MeetingCardProps } from '../../../src/meetings/MeetingCard';
import type { MeetingView } from '../../../src/meetings/meetingFlow';
import { MeetingRecoveryPanel } from '../../../src/meetings/MeetingRecoveryPanel';
import { buildRecord, type MeetingRecord } from '../../../src/meetings/records';
import { T0, capture } from './fixtures';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const en = CATALOGS.en;
let root: Root;
let container: HTMLDivElement;

function mount(node: React.ReactNode) {
  act(() => root.render(<I18nProvider>{node}</I18nProvider>));
}

const buttons = () => [...container.querySelectorAll('button')];
const button = (text: string) => buttons().find((b) => b.textContent === text || b.getAttribute('aria-label') === text)!;

beforeEach(() => {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
});

describe('the meeting card', () => {
  const view = (change: Partial<MeetingView>): MeetingView => ({ state: 'idle', message: catalogRef((c) => c.meeting.readyToCapture), elapsedSeconds: 0, records: [], ...change });
  const props = (change: Partial<MeetingCardProps> = {}): MeetingCardProps => ({
    view: view({}),
    devices: { microphones: [{ id: 'input:1:USB Mic', name: 'USB Mic', isDefault: false, continuity: false }], outputs: [] },
    loadingDevices: false,
    systemAudio: true,
    microphoneId: '',
    systemAudioId: '',
    onChooseMicrophone: vi.fn(),
    onChooseSystemAudio: vi.fn(),
    onRefreshDevices: vi.fn(),
    onStart: vi.fn(),
    onStop: vi.fn(),
    ...change,
  });

  it.each([
    ['idle', {}, en.meeting.start, true],
    ['queued', { state: 'queued' as const }, en.meeting.startAnother, true],
    ['starting', { state: 'starting' as const }, en.meeting.startingAudio, false],
    ['processing', { state: 'processing' as const }, en.meeting.preparingAudio, false],
    ['error', { state: 'error' as const, message: 'Computer audio is not available.' }, en.meeting.start, true],
  ])('%s: the start button reads its state', (_, change, label, enabled) => {
    mount(<MeetingCard {...props({ view: view(change as Partial<MeetingView>) })} />);
    const start = container.querySelector('.meeting-start') as HTMLButtonElement;
    expect([start.textContent, start.disabled]).toEqual([label, !enabled]);
    expect((container.querySelector('.meeting-pickers') as HTMLFieldSetElement).disabled).toBe(!enabled);
    expect(container.querySelector('.native-preview')!.className).toBe(`native-preview meeting-${(change as Partial<MeetingView>).state ?? 'idle'}`);
  });

  it('cannot start without computer audio, and shows a failure as the error message', () => {
    mount(<MeetingCard {...props({ systemAudio: false, view: view({ state: 'error', message: 'Computer audio is not available.' }) })} />);
    expect((container.querySelector('.meeting-start') as HTMLButtonElement).disabled).toBe(true);
    expect(container.querySelector('.meeting-message.meeting-error')!.textContent).toBe('Computer audio is not available.');
  });

  it('shows the live sources and a stop button with the time while recording', () => {
    const onStop = vi.fn();
    const started = { id: 'm', microphoneName: 'USB Mic', systemAudioName: 'All computer audio', recordingStartedAtEpochMs: T0 };
    mount(<MeetingCard {...props({ onStop, view: view({ state: 'recording', started, elapsedSeconds: 3725 }) })} />);
    expect(container.querySelector('.meeting-live-sources')!.textContent).toBe('Room microphoneUSB MicLIVEComputer audioAll computer audioLIVE');
    act(() => button('Stop and transcribe · 1:02:05').click());
    expect(onStop).toHaveBeenCalled();
    expect(container.querySelector('.meeting-start')).toBeNull();
  });

  it('reads as Linux on Linux: its own chip and a note without a permission', () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    mount(<MeetingCard {...props()} />);
    expect(container.querySelector('.chip')!.textContent).toBe(en.meeting.chipLinux);
    expect(container.querySelector('.meeting-why strong')!.textContent).toBe(en.meeting.linuxWhyTitle);
  });

  it('says when the device lists are being read', () => {
    mount(<MeetingCard {...props({ loadingDevices: true })} />);
    expect(container.querySelector('.refresh-devices')!.textContent).toBe(en.meeting.checkingDevices);
  });
});

describe('the meeting recordings panel', () => {
  const record = (id: string, change: Partial<MeetingRecord> = {}): MeetingRecord => ({
    ...buildRecord({ userId: 'u1', capture: capture({ id, durationSeconds: 65 }), microphoneName: 'Mic', systemAudioName: 'All', now: T0 }),
    ...change,
  });

  it('shows each record by its status, with the actions it allows', () => {
    mount(
      <MeetingRecoveryPanel
        records={[
          record('a'),
          record('b', { status: 'queued' }),
          record('c', { status: 'uploading' }),
          record('d', { status: 'failed', error: 'Could not prepare this meeting upload. Your local recording is saved; retry when connected.' }),
          record('e', { warnings: ['The computer-audio track appears silent.'] }),
        ]}
        onRetry={vi.fn()}
        onReveal={vi.fn()}
        onDelete={vi.fn()}
      />,
    );
    const rows = [...container.querySelectorAll('.meeting-recovery-row')];
    expect(rows.map((row) => row.querySelector('[role=status]')!.textContent)).toEqual([
      `1:05 · ${en.meetingRecovery.saved}`,
      `1:05 · ${en.meetingRecovery.creating}`,
      `1:05 · ${en.meetingRecovery.preparingAudio}`,
      `1:05 · ${en.errors.meetingPrepareFailed}`,
      `1:05 · ${en.meetingRecovery.saved}`,
    ]);
    expect(rows[1].querySelector('.spinner')).not.toBeNull();
    const actions = rows.map((row) => [...row.querySelectorAll('button')].map((b) => `${b.textContent || b.getAttribute('aria-label')}${b.disabled ? ' (off)' : ''}`));
    expect(actions[0]).toEqual(['Continue', 'Show meeting audio', 'Delete meeting audio']);
    expect(actions[1]).toEqual(['Show meeting audio', 'Delete meeting audio (off)']);
    expect(actions[3]).toEqual(['Try again', 'Show meeting audio', 'Delete meeting audio']);
    expect(rows[4].querySelector('details')!.textContent).toBe(en.meetingRecovery.details + en.meetingRecovery.micOnly);
  });

  it('runs one action at a time and shows its failure', async () => {
    let fail!: (error: Error) => void;
    const onRetry = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    mount(<MeetingRecoveryPanel records={[record('a'), record('b')]} onRetry={onRetry} onReveal={vi.fn(async () => {})} onDelete={vi.fn(async () => {})} />);
    act(() => buttons().find((b) => b.textContent === 'Continue')!.click());
    const rows = [...container.querySelectorAll('.meeting-recovery-row')];
    const state = (row: Element) => [...row.querySelectorAll('button')].map((b) => b.disabled);
    expect(rows[0].querySelector('button')!.textContent).toBe(en.meetingRecovery.working);
    expect(state(rows[0])).toEqual([true, true, true]);
    expect(state(rows[1])).toEqual([true, false, true]);
    await act(async () => fail(new Error('The meeting upload is not ready yet.')));
    expect(container.querySelector('[role=alert]')!.textContent).toBe(en.errors.meetingUploadNotReady);
    expect(state(rows[0])).toEqual([false, false, false]);
  });
});
