// The overlay window's root view: the microphone pill.
export default function DictationOverlay() {
  return <div className="overlay-pill" data-root="overlay" aria-label="QuillNote Dictation" />;
}
