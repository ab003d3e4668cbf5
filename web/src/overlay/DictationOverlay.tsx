// The overlay window's root view: the pill, its quick-actions menu and pickers, the move bar and the
// companion notice. It renders what the main page sends and sends back the user's actions; it places,
// sizes and hides its own window and lets clicks pass through while a passing state shows.
import { useCallback, useEffect, useRef, useState } from 'react';

import { pageInterface } from '../shell/pageInterface';
import { MAIN_LABEL } from './controller';
import {
  EMPTY_COMPANION_AUDIO,
  MENU_SIZE,
  MOVE_BAR_SIZE,
  STATUS_SIZE,
  followsPointer,
  idleSize,
  isCompanionNotice,
  isOverlayState,
  overlayClickThrough,
  overlayPageHides,
  pillClick,
  readOverlayPreferences,
  saveOverlayPreferences,
  type CompanionAudio,
  type CompanionNotice,
  type CompanionSelection,
  type NoticeAnswer,
  type OverlayAction,
  type OverlayState,
  type Size,
} from './model';
import { NoticeCard } from './NoticeCard';
import { MoveBar, Pill, QuickActions } from './OverlayViews';
import { attachOverlayWindow, handsFreeShortcutLabel, pageOverlay } from './overlaySide';
import { useOverlayPreferences } from './useOverlayPreferences';

const SAVE_AFTER_MOVE_MS = 180;
// A window moved by something else goes back to its place after this long (a window manager that keeps
// moving it thus costs a placement per period, not a busy loop).
const REPLACE_AFTER_FOREIGN_MOVE_MS = 300;

function emitToMain(event: string, payload: unknown): void {
  pageInterface()?.emitTo(MAIN_LABEL, event, payload).catch(() => undefined);
}

function isCompanionAudio(value: unknown): value is CompanionAudio {
  const v = value as CompanionAudio | null;
  return (
    typeof v === 'object' &&
    v !== null &&
    Array.isArray(v.devices?.microphones) &&
    Array.isArray(v.devices?.outputs) &&
    Array.isArray(v.dictationMicrophones) &&
    typeof v.selection === 'object' &&
    v.selection !== null
  );
}

export default function DictationOverlay() {
  const controller = pageOverlay();
  const [overlay, setOverlay] = useState<OverlayState>({ state: 'idle' });
  const [menuOpen, setMenuOpen] = useState(false);
  const [moving, setMoving] = useState(false);
  const [pickers, setPickers] = useState(false);
  const [notice, setNotice] = useState<CompanionNotice | null>(null);
  const [audio, setAudio] = useState<CompanionAudio>(EMPTY_COMPANION_AUDIO);
  const [prefs] = useOverlayPreferences();
  const [shortcut, setShortcut] = useState(() => handsFreeShortcutLabel());
  const movingRef = useRef(false);
  movingRef.current = moving;
  const followsRef = useRef(false);
  const content = useRef<HTMLDivElement>(null);

  const resize = useCallback(
    (size: Size) => {
      controller.resizeOverlay(size.width, size.height).catch(() => undefined);
    },
    [controller],
  );
  const restingSize = (state: OverlayState['state']) => (state === 'idle' ? idleSize(readOverlayPreferences()) : STATUS_SIZE);

  // Listeners of the protocol, and the window's own notifications.
  useEffect(() => {
    document.documentElement.classList.add('overlay-root');
    document.body.classList.add('overlay-body');
    resize(idleSize(readOverlayPreferences()));
    const shell = pageInterface();
    const cleanups: (() => void)[] = [];
    let saveTimer: ReturnType<typeof setTimeout> | undefined;
    let replaceTimer: ReturnType<typeof setTimeout> | undefined;
    cleanups.push(() => {
      clearTimeout(saveTimer);
      clearTimeout(replaceTimer);
    });
    if (shell) {
      const listening = Promise.all([
        shell.listen('dictation-overlay', (e) => {
          if (!isOverlayState(e.payload)) return;
          const next = e.payload;
          setOverlay(next);
          if (next.state !== 'idle') {
            setMenuOpen(false);
            setPickers(false);
          }
        }),
        shell.listen('companion-notice', (e) => {
          const next = isCompanionNotice(e.payload) ? e.payload : null;
          setNotice(next);
          if (next) {
            setMenuOpen(false);
            setPickers(false);
            setMoving(false);
          }
        }),
        shell.listen('companion-audio', (e) => {
          if (isCompanionAudio(e.payload)) setAudio(e.payload);
        }),
        attachOverlayWindow((foreign) => {
          if (movingRef.current) {
            clearTimeout(saveTimer);
            saveTimer = setTimeout(() => controller.saveOverlayPosition().catch(() => undefined), SAVE_AFTER_MOVE_MS);
          } else if (foreign && followsRef.current) {
            clearTimeout(replaceTimer);
            replaceTimer = setTimeout(() => {
              if (followsRef.current) controller.followPointer().catch(() => undefined);
            }, REPLACE_AFTER_FOREIGN_MOVE_MS);
          }
        }),
      ]).then((unlistens) => {
        emitToMain('companion-ready', {});
        return unlistens;
      });
      cleanups.push(() => void listening.then((unlistens) => unlistens.forEach((unlisten) => unlisten())));
    }
    return () => cleanups.forEach((cleanup) => cleanup());
  }, [controller, resize]);

  const view = { state: overlay.state, menuOpen, moving, notice: notice !== null };

  // Mouse transparency and the page's own hiding.
  useEffect(() => {
    controller.setClickThrough(overlayClickThrough(view)).catch(() => undefined);
    if (overlayPageHides(view, prefs.hidden)) controller.hideOverlay().catch(() => undefined);
  });

  // The window's size for the view shown.
  useEffect(() => {
    if (moving) resize(MOVE_BAR_SIZE);
    else if (menuOpen) resize(MENU_SIZE);
    else resize(restingSize(overlay.state));
  }, [moving, menuOpen, overlay.state, prefs.size, prefs.appearance, resize]);

  // Content that grows (a notice card, long texts) widens the window once per frame.
  useEffect(() => {
    const element = content.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const box = element.getBoundingClientRect();
        resize({ width: Math.ceil(box.width + 6), height: Math.ceil(box.height + 6) });
      });
    });
    observer.observe(element);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [resize]);

  // Following the pointer to its screen: the shell watches the pointer and reports only a change of
  // screen (and the screen at the start and at each show), so a pill that stays put wakes nothing here;
  // while the window is hidden (hidden by the user, or suppressed by the main page) the shell reads nothing.
  const follows = followsPointer(view, prefs.hidden);
  followsRef.current = follows;
  useEffect(() => {
    const shell = pageInterface();
    if (!follows || !shell) return;
    const watching = shell.watchPointerScreen((screen) => controller.followPointer(screen).catch(() => undefined));
    watching.catch(() => undefined);
    return () => void watching.then((unwatch) => unwatch(), () => undefined);
  }, [follows, controller]);

  // A changed place in the preferences (the settings page's sliders) moves the following pill at once.
  useEffect(() => {
    if (followsRef.current) controller.followPointer().catch(() => undefined);
  }, [prefs.x, prefs.y, controller]);

  const send = (action: OverlayAction) => {
    setMenuOpen(false);
    setPickers(false);
    resize(restingSize(overlay.state));
    emitToMain('dictation-overlay-action', { action });
  };

  const onPill = () => {
    const click = pillClick(overlay.state);
    if (click === 'menu') {
      setPickers(false);
      setShortcut(handsFreeShortcutLabel());
      setMenuOpen((open) => !open);
    } else if (click) {
      send(click);
    }
  };

  const answer = (reply: NoticeAnswer) => {
    if (notice) emitToMain('companion-response', { id: notice.id, action: reply });
  };

  const select = (selection: CompanionSelection) => {
    setAudio((current) => ({ ...current, selection }));
    emitToMain('companion-audio-select', selection);
  };

  const finishMoving = () => {
    controller.saveOverlayPosition().catch(() => undefined);
    setMoving(false);
  };

  return (
    <div className="overlay-content" ref={content} data-root="overlay">
      {notice && <NoticeCard notice={notice} onAnswer={answer} />}
      {moving ? (
        <MoveBar onDrag={() => pageInterface()?.currentWindow().startDragging().catch(() => undefined)} onFinish={finishMoving} />
      ) : menuOpen ? (
        <QuickActions
          idle={overlay.state === 'idle'}
          shortcut={shortcut}
          pickers={pickers}
          audio={audio}
          onClose={() => {
            setMenuOpen(false);
            setPickers(false);
          }}
          onAction={send}
          onAudio={() => {
            setPickers(true);
            emitToMain('companion-audio-request', {});
          }}
          onBack={() => setPickers(false)}
          onMove={() => {
            setMenuOpen(false);
            setPickers(false);
            setMoving(true);
          }}
          onHide={() => {
            try {
              saveOverlayPreferences({ ...readOverlayPreferences(), hidden: true });
            } catch {
              // storage refused: the window still hides for now
            }
            setMenuOpen(false);
            controller.hideOverlay().catch(() => undefined);
          }}
          onSelect={select}
        />
      ) : (
        <Pill
          overlay={overlay}
          prefs={prefs}
          onClick={onPill}
          onContextMenu={(event) => {
            event.preventDefault();
            setPickers(false);
            setShortcut(handsFreeShortcutLabel());
            setMenuOpen(true);
          }}
          onMinimize={() => send('hide-recording-overlay')}
        />
      )}
    </div>
  );
}
