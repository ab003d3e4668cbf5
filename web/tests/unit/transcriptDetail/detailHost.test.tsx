// The library's host of the detail dialogs: copying marks the format for a moment, a transcript whose
// notes are being made is reloaded every 3 s, and a reload older than a text save keeps the saved text.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { I18nProvider } from '../../../src/i18n/I18nProvider';
import type { TranscriptRow } from '../../../src/library/transcriptRow';
import { useDetailDialogs, type DetailDialogs } from '../../../src/transcriptDetail/useDetailDialogs';

const io = vi.hoisted(() => ({ load: vi.fn(), copy: vi.fn(), save: vi.fn(), title: vi.fn() }));
vi.mock('../../../src/library/queries', async (actual) => ({
  ...(await actual<typeof import('../../../src/library/queries')>()),
  loadTranscriptDetail: io.load,
}));
vi.mock('../../../src/shell/bridge', async (actual) => ({
  ...(await actual<typeof import('../../../src/shell/bridge')>()),
  copyText: io.copy,
}));
vi.mock('../../../src/transcriptDetail/detailWrites', async (actual) => ({
  ...(await actual<typeof import('../../../src/transcriptDetail/detailWrites')>()),
  saveTranscript: io.save,
  saveTitle: io.title,
}));
vi.mock('../../../src/localAudio/localAudio', async (actual) => {
  const real = await actual<typeof import('../../../src/localAudio/localAudio')>();
  const none = { transcriptSource: async () => undefined, dictationSource: async () => undefined, keepEnabled: () => true, since: () => 0 };
  return { ...real, pageLocalAudio: () => none };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let dialogs: DetailDialogs;
const changed = vi.fn();
const reloaded = vi.fn();
const reloadFailed = vi.fn();

function Host() {
  dialogs = useDetailDialogs({
    onChanged: changed, onRowReloaded: reloaded, onReloadFailed: reloadFailed, saveDictation: vi.fn(), onCopyFailed: vi.fn(),
  });
  return <>{dialogs.element}</>;
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<I18nProvider><Host /></I18nProvider>));
  [...Object.values(io), changed, reloaded, reloadFailed].forEach((f) => f.mockReset());
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const row = (extra: Partial<TranscriptRow>): TranscriptRow => ({
  id: 'r1', created_at: '2026-12-10T10:00:00Z', title: 'Weekly', transcript: 'first text', speaker_segments: null,
  ai_insights: null, ai_insights_status: 'processing', status: 'completed', ...extra,
});
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;

describe('detail dialogs host', () => {
  it('marks the copied format for 1.6 s', async () => {
    io.copy.mockResolvedValue(undefined);
    act(() => dialogs.openTranscript(row({ ai_insights_status: 'completed' })));
    await act(async () => button('Text only').click());
    expect(io.copy).toHaveBeenCalledWith('Weekly\n\nfirst text');
    expect(button('Copied')).toBeDefined();
    await act(async () => vi.advanceTimersByTime(1_600));
    expect(button('Copied')).toBeUndefined();
  });

  it('reloads a transcript whose notes are being made, and a reload older than a save keeps the saved text', async () => {
    act(() => dialogs.openTranscript(row({})));
    io.load.mockResolvedValue(row({ title: 'Named by the notes', ai_insights_status: 'processing' }));
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(io.load).toHaveBeenCalledWith('r1');
    expect(host.querySelector('h2')?.textContent).toContain('Named by the notes');

    // A reload starts, then the user saves a correction, then the reload answers with the old text.
    let answer!: (value: TranscriptRow) => void;
    io.load.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await act(async () => vi.advanceTimersByTime(3_000));
    await act(async () => vi.advanceTimersByTime(50));
    act(() => button('Edit text').click());
    const box = host.querySelector('textarea')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    act(() => {
      setter.call(box, 'corrected text');
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    io.save.mockResolvedValue({ transcript: 'corrected text', transcript_edited_at: '2026-12-17T10:00:00.000Z' });
    await act(async () => button('Save').click());
    await act(async () => answer(row({ title: 'Named by the notes', transcript: 'first text', ai_insights_status: 'completed' })));
    expect(host.querySelector('.read-along')?.textContent).toBe('corrected text');
  });

  it.each([
    ['answers', true],
    ['fails', false],
  ])('after a save the open row is reloaded; when the reload %s the host hears of it', async (_, answers) => {
    act(() => dialogs.openTranscript(row({ ai_insights_status: 'completed' })));
    const fetched = row({ title: 'Renamed', transcript: 'changed elsewhere', ai_insights_status: 'completed' });
    io.load.mockImplementation(async () => {
      if (!answers) throw new Error('offline');
      return fetched;
    });
    io.title.mockResolvedValue('Renamed');
    act(() => host.querySelector<HTMLButtonElement>('button[aria-label="Edit title"]')!.click());
    const input = host.querySelector<HTMLInputElement>('input[aria-label="Edit title"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'Renamed');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => button('Save').click());
    expect(changed).toHaveBeenCalled();
    if (answers) {
      // Started after the save: the lists may take the whole row.
      expect(reloaded).toHaveBeenCalledWith(fetched);
      expect(host.querySelector('.read-along')?.textContent).toBe('changed elsewhere');
    } else {
      expect(reloadFailed).toHaveBeenCalledTimes(1);
      expect(reloaded).not.toHaveBeenCalled();
    }
  });
});
