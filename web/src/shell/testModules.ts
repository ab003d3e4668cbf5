// Test builds only: page modules that tests and benchmarks drive inside the real program (through the
// automation socket's eval), reached as `await window.__quillnoteModules`.
export { compressAudioImport, uploadAudioImport } from './audioImport';
/** Every catalog at once (the page itself loads its language's only); reading them fills the page's store. */
export const allCatalogs = () => import('../i18n/allCatalogs');
export { loadedCatalog } from '../i18n/catalogStore';
export { buildMessageIndex, patternRegex } from '../i18n/messageIndex';
export { translateMessage } from '../i18n/messages';
export { dictateRecordedAudio } from '../speech/testDictation';
export { dictationCaptureChunks, startDictationCapture, stopDictationCapture } from '../dictation/testCapture';
export { warmStreamPool } from '../dictation/warmStreamPool';
export { closeStartTimeline, openStartTimeline } from '../dictation/startTimeline';
export { listWebMicrophones } from '../dictation/microphones';
export { mountImportCard } from '../import/testMount';
export { backend } from '../backend/client';
export { mainDictation } from '../orchestration/mainDictation';
export { buildMarkdownExport, downloadMarkdown, markdownFileName } from '../library/markdown';
export { benchLibraryPage } from '../library/libraryBench';
export { highlightTables, timeBlocks } from '../readAlong/wordTiming';
export { ReadAlongHighlighter } from '../readAlong/highlighter';
export { pageBackups } from '../history/pageHistory';
export { pageLocalAudio } from '../localAudio/localAudio';
export { speakerSourceHints } from '../calendar/sourceHints';
export { pageHistory } from '../history/pageHistory';
export { pageOverlay } from '../overlay/overlaySide';
export { mainOverlay } from '../overlay/mainSide';
