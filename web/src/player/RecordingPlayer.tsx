// Plays a transcript's recording: play and pause, position and slider, three speeds, the Space key, and
// an offset into a longer file. A source that cannot play is replaced by a note until the source changes.
import { Pause, Play } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';

import { useLocale } from '../i18n/I18nProvider';
import type { PlaybackSource } from '../localAudio/localAudio';
import { formatDurationClock } from '../library/clock';
import '../styles/player.css';
import { clampSeek, PLAYBACK_SPEEDS, playableLength, playablePosition, spaceTogglesPlayback } from './playerMath';

export interface PlayerHandle {
  /** Milliseconds from the start of this transcript's audio: seek there, then play. */
  seekToMs(ms: number): void;
  toggle(): void;
}

export interface RecordingPlayerProps {
  source: PlaybackSource;
  fallbackDurationSeconds: number;
  handle?: MutableRefObject<PlayerHandle | null>;
  onAudioElement?: (audio: HTMLAudioElement | null) => void;
}

/** One player per source address: a new address starts afresh at speed 1 and position 0. */
export function RecordingPlayer(props: RecordingPlayerProps) {
  return <SourcePlayer key={props.source.src} {...props} />;
}

function SourcePlayer({ source, fallbackDurationSeconds, handle, onAudioElement }: RecordingPlayerProps) {
  const { t } = useLocale();
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const [duration, setDuration] = useState(Number.NaN);
  const [position, setPosition] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState(false);
  const [speed, setSpeed] = useState<number>(1);
  const offset = source.offsetSeconds;
  const length = playableLength(duration, offset, fallbackDurationSeconds);
  const lengthRef = useRef(length);
  lengthRef.current = length;

  const seek = useCallback(
    (seconds: number) => {
      const audio = audioRef.current;
      if (!audio) return;
      const target = clampSeek(seconds, lengthRef.current);
      audio.currentTime = offset + target;
      setPosition(target);
    },
    [offset],
  );

  const play = useCallback(() => {
    const audio = audioRef.current;
    if (!audio) return;
    if (audio.currentTime < offset) audio.currentTime = offset;
    // A pause (or a new load) that overtakes the start rejects it too: that is no refusal to play.
    audio.play().catch((error: unknown) => {
      if (!(error instanceof DOMException && error.name === 'AbortError')) setFailed(true);
    });
  }, [offset]);

  const toggle = useCallback(() => {
    const audio = audioRef.current;
    if (!audio) return;
    if (audio.paused) play();
    else audio.pause();
  }, [play]);

  useEffect(() => {
    if (!handle) return undefined;
    handle.current = {
      seekToMs: (ms) => {
        seek(ms / 1000);
        audioRef.current?.play().catch(() => undefined);
      },
      toggle,
    };
    return () => {
      handle.current = null;
    };
  }, [handle, seek, toggle]);

  useEffect(() => {
    onAudioElement?.(failed ? null : audioRef.current);
    return () => onAudioElement?.(null);
  }, [onAudioElement, failed]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!spaceTogglesPlayback(event)) return;
      event.preventDefault();
      toggle();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggle]);

  useEffect(() => {
    if (audioRef.current) audioRef.current.playbackRate = speed;
  }, [speed]);

  if (failed) return <p className="audio-unavailable">{t.player.unavailable}</p>;

  const playLabel = playing ? t.player.pause : t.player.play;
  return (
    <div className="audio-player" role="group" aria-label={t.player.label}>
      <audio
        ref={audioRef}
        src={source.src}
        preload="metadata"
        onLoadedMetadata={(event) => {
          const audio = event.currentTarget;
          setDuration(audio.duration);
          audio.playbackRate = speed;
          if (audio.currentTime < offset) audio.currentTime = offset;
        }}
        onDurationChange={(event) => setDuration(event.currentTarget.duration)}
        onTimeUpdate={(event) => {
          const audio = event.currentTarget;
          const at = playablePosition(audio.currentTime, offset);
          setPosition(at);
          if (offset > 0 && at >= lengthRef.current) audio.pause();
        }}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onError={() => setFailed(true)}
      />
      <button
        type="button"
        className="audio-play"
        aria-label={playLabel}
        title={`${playLabel} (${t.player.spaceKey})`}
        onClick={toggle}
      >
        {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
      </button>
      <span className="audio-time">{formatDurationClock(position)}</span>
      <input
        className="audio-scrub"
        type="range"
        min={0}
        max={Math.max(1, length)}
        step={0.1}
        value={Math.min(position, Math.max(1, length))}
        aria-label={t.player.seek}
        onChange={(event) => seek(Number(event.target.value))}
      />
      <span className="audio-time">{formatDurationClock(length)}</span>
      <div className="audio-speeds" role="group" aria-label={t.player.speed}>
        {PLAYBACK_SPEEDS.map((value) => (
          <button
            key={value}
            type="button"
            className={value === speed ? 'active' : undefined}
            aria-pressed={value === speed}
            onClick={() => setSpeed(value)}
          >
            {`${value}x`}
          </button>
        ))}
      </div>
    </div>
  );
}
