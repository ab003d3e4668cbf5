// Audio of finished transcripts kept on this computer for 30 days: meeting recordings moved into the
// native playback folder (listed in an index in page storage), dictation audio in a page database, and
// imported files held in memory until the page closes. Every failure is swallowed here: keeping answers
// false, a lookup answers none, pruning counts only what it deleted.
import {
  deletePlaybackAudio,
  localAssetUrl,
  playbackAudioExists,
  prunePlaybackAudio,
  retainMeetingAudio,
} from '../shell/bridge';
import { indexedDictationAudio, type DictationAudioRecord, type DictationAudioStore } from './dictationAudioStore';
import { seekableWebm } from './seekableWebm';

export const KEEP_KEY = 'quillnote.desktop.keepLocalAudio';
export const INDEX_KEY = 'quillnote.desktop.localAudio.v1';
export const SINCE_KEY = 'quillnote.desktop.localAudioSince';
export const CHANGED_EVENT = 'quillnote-local-audio-changed';
export const RETENTION_MS = 2_592_000_000;
export const PRUNE_INTERVAL_MS = 21_600_000;
const FIRST_SINCE = Date.parse('2026-11-19T00:00:00Z');

export interface IndexEntry {
  transcriptionId: string;
  userId: string;
  path: string;
  retainedAt: string;
}

export interface PlaybackSource {
  key: string;
  src: string;
  offsetSeconds: number;
  release(): void;
}

export interface NativePlayback {
  retain(path: string, transcriptionId: string): Promise<string>;
  exists(path: string): Promise<boolean>;
  prune(keep: string[]): Promise<number>;
  delete(path: string): Promise<void>;
  assetUrl(path: string): string;
}

type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface LocalAudioDeps {
  storage: () => KeyValueStorage;
  native: NativePlayback;
  audio: DictationAudioStore;
  now: () => number;
  objectUrls?: { create(blob: Blob): string; revoke(url: string): void };
  announce: () => void;
  /** The kept dictation audio as the player gets it (a recorder's streamed file made seekable). */
  playable?: (audio: Blob, mimeType: string) => Promise<Blob>;
}

export function isExpired(retainedAt: string, now: number): boolean {
  const at = Date.parse(retainedAt);
  return !Number.isFinite(at) || now - at >= RETENTION_MS;
}

const isText = (v: unknown) => typeof v === 'string';

export class LocalAudio {
  private readonly imports = new Map<string, { file: Blob; offsetSeconds: number }>();

  constructor(private readonly deps: LocalAudioDeps) {}

  keepEnabled(): boolean {
    try {
      return this.deps.storage().getItem(KEEP_KEY) !== 'false';
    } catch {
      return true;
    }
  }

  setKeepEnabled(on: boolean): void {
    try {
      this.deps.storage().setItem(KEEP_KEY, on ? 'true' : 'false');
    } catch {
      // the switch keeps its old value on the next start
    }
    this.deps.announce();
  }

  /** Fixed at the first launch: the later of the release date and that launch. */
  since(now = this.deps.now()): number {
    try {
      const stored = Number(this.deps.storage().getItem(SINCE_KEY));
      if (Number.isFinite(stored) && stored > 0) return stored;
    } catch {
      return Math.max(FIRST_SINCE, now);
    }
    const value = Math.max(FIRST_SINCE, now);
    try {
      this.deps.storage().setItem(SINCE_KEY, String(value));
    } catch {
      // computed again next time
    }
    return value;
  }

  readIndex(): IndexEntry[] {
    try {
      const value: unknown = JSON.parse(this.deps.storage().getItem(INDEX_KEY) ?? '[]');
      if (!Array.isArray(value)) return [];
      return value.filter(
        (e): e is IndexEntry =>
          typeof e === 'object' && e !== null && isText(e.transcriptionId) && isText(e.userId) && isText(e.path) && isText(e.retainedAt),
      );
    } catch {
      return [];
    }
  }

  private writeIndex(entries: IndexEntry[]): void {
    try {
      if (entries.length === 0) this.deps.storage().removeItem(INDEX_KEY);
      else this.deps.storage().setItem(INDEX_KEY, JSON.stringify(entries));
    } catch {
      // a lost write leaves the file to the native prune
    }
  }

  async keepMeetingRecording(args: { path: string; transcriptionId: string; userId: string; now?: number }): Promise<boolean> {
    if (!this.keepEnabled()) return false;
    try {
      const path = await this.deps.native.retain(args.path, args.transcriptionId);
      const entry = { transcriptionId: args.transcriptionId, userId: args.userId, path, retainedAt: new Date(args.now ?? this.deps.now()).toISOString() };
      this.writeIndex([entry, ...this.readIndex().filter((e) => e.transcriptionId !== args.transcriptionId)]);
      this.deps.announce();
      return true;
    } catch {
      return false;
    }
  }

  async keepDictationAudio(args: { id: string; userId: string; audio: Blob; mimeType: string; retainedAt?: string }): Promise<boolean> {
    if (!this.keepEnabled() || args.audio.size === 0) return false;
    try {
      const retainedAt = args.retainedAt ?? new Date(this.deps.now()).toISOString();
      await this.deps.audio.put({ id: args.id, userId: args.userId, audio: args.audio, mimeType: args.mimeType, retainedAt });
      this.deps.announce();
      return true;
    } catch {
      return false;
    }
  }

  async deleteDictationAudio(id: string): Promise<void> {
    try {
      await this.deps.audio.delete(id);
    } catch {
      // nothing to tell the library
    }
  }

  registerImportPlayback(transcriptionId: string, file: Blob, offsetSeconds = 0): void {
    if (!this.keepEnabled()) return;
    this.imports.set(transcriptionId, { file, offsetSeconds: Math.max(0, offsetSeconds) });
    this.deps.announce();
  }

  private blobSource(key: string, blob: Blob, offsetSeconds: number): PlaybackSource | undefined {
    const urls = this.deps.objectUrls;
    if (!urls) return undefined;
    const src = urls.create(blob);
    return { key, src, offsetSeconds, release: () => urls.revoke(src) };
  }

  async transcriptSource(transcriptionId: string, userId?: string): Promise<PlaybackSource | undefined> {
    const held = this.imports.get(transcriptionId);
    if (held) return this.blobSource(`import:${transcriptionId}:${held.offsetSeconds}`, held.file, held.offsetSeconds);
    const entry = this.readIndex().find((e) => e.transcriptionId === transcriptionId && (userId === undefined || e.userId === userId));
    if (!entry || isExpired(entry.retainedAt, this.deps.now())) return undefined;
    try {
      if (!(await this.deps.native.exists(entry.path))) return undefined;
      return { key: `file:${entry.path}`, src: this.deps.native.assetUrl(entry.path), offsetSeconds: 0, release: () => {} };
    } catch {
      return undefined;
    }
  }

  async dictationSource(id: string, userId?: string): Promise<PlaybackSource | undefined> {
    try {
      const record = await this.deps.audio.get(id);
      if (!record || (userId !== undefined && record.userId !== userId) || isExpired(record.retainedAt, this.deps.now())) return undefined;
      const audio = this.deps.playable ? await this.deps.playable(record.audio, record.mimeType) : record.audio;
      return this.blobSource(`dictation:${id}:${record.retainedAt}`, audio, 0);
    } catch {
      return undefined;
    }
  }

  /** Removes expired items (all items with `all`); answers how many were deleted. */
  async prune(options: { all?: boolean; now?: number } = {}): Promise<number> {
    const now = options.now ?? this.deps.now();
    const targets = this.readIndex().filter((e) => options.all || isExpired(e.retainedAt, now));
    const deleted: IndexEntry[] = [];
    for (const entry of targets) {
      try {
        await this.deps.native.delete(entry.path);
        deleted.push(entry);
      } catch {
        // stays in the index and is tried again at the next prune
      }
    }
    // Entries kept while the deletions ran survive: only the deleted pairs leave.
    const gone = (e: IndexEntry) => deleted.some((d) => d.transcriptionId === e.transcriptionId && d.path === e.path);
    const remaining = this.readIndex().filter((e) => !gone(e));
    this.writeIndex(remaining);
    try {
      await this.deps.native.prune(remaining.map((e) => e.path));
    } catch {
      // the native sweep is a second line only
    }
    let count = deleted.length;
    try {
      const records: DictationAudioRecord[] = await this.deps.audio.list();
      for (const record of records) {
        if (!options.all && !isExpired(record.retainedAt, now)) continue;
        await this.deps.audio.delete(record.id);
        count++;
      }
    } catch {
      // listing or deleting failed: the rest waits for the next prune
    }
    if (options.all) this.imports.clear();
    if (count > 0 || options.all) this.deps.announce();
    return count;
  }

  deleteAll(): Promise<number> {
    return this.prune({ all: true });
  }

  /** At the main page's start: fix the since date, prune now and every 6 hours; answers the stop. */
  start(): () => void {
    this.since();
    const run = () => void this.prune().catch(() => {});
    run();
    const timer = setInterval(run, PRUNE_INTERVAL_MS);
    return () => clearInterval(timer);
  }
}

let pageInstance: LocalAudio | undefined;

/**
 * The main page's one local audio, over the native playback commands and the web view's storage. One
 * instance per page: the import playback map lives in it.
 */
export function pageLocalAudio(): LocalAudio {
  pageInstance ??= new LocalAudio({
    storage: () => window.localStorage,
    native: {
      retain: retainMeetingAudio,
      exists: playbackAudioExists,
      prune: prunePlaybackAudio,
      delete: deletePlaybackAudio,
      assetUrl: localAssetUrl,
    },
    audio: indexedDictationAudio(),
    now: Date.now,
    objectUrls:
      typeof URL.createObjectURL === 'function' ? { create: (b) => URL.createObjectURL(b), revoke: (u) => URL.revokeObjectURL(u) } : undefined,
    announce: () => window.dispatchEvent(new Event(CHANGED_EVENT)),
    playable: seekableWebm,
  });
  return pageInstance;
}
