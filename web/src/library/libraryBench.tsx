// Test builds only (bench/library): the library page mounted on its own in the real web view against the
// backend stand-in, timing the first page and the search beside plain DOM work of the same size.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

import { I18nProvider } from '../i18n/I18nProvider';
import { LIBRARY_MODE_KEY, LibraryView } from './LibraryView';
import { loadLibraryFirstPage, loadLibraryPage } from './queries';
import { SEARCH_DELAY_MS } from './meetingList';

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));

async function until(test: () => boolean, ms = 20_000): Promise<number> {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) throw new Error('The library did not show what was expected in time.');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  return performance.now();
}

function typeInto(input: HTMLInputElement, value: string): number {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const start = performance.now();
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return performance.now() - start;
}

export interface LibraryBenchFigures {
  answerMs: number;
  paintMs: number;
  /** of `paintMs`, the page's own rendering (React's render and commit) */
  renderMs: number;
  referencePaintMs: number;
  keystrokeMs: number[];
  referenceKeystrokeMs: number[];
  searchShownMs: number;
  searchAnswerMs: number;
  rows: number;
  matches: number;
}

export async function benchLibraryPage(userId: string, term: string): Promise<LibraryBenchFigures> {
  localStorage.setItem(LIBRARY_MODE_KEY, 'meetings');
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;z-index:1000';
  document.body.append(host);

  // Reference: the same rows as plain list items, written at once.
  const started = performance.now();
  const first = await loadLibraryFirstPage(userId);
  const answered = performance.now();
  const plain = document.createElement('ul');
  plain.innerHTML = first.library.map((r) => `<li>${String(r.title ?? '').replace(/[<&]/g, '')} · ${r.created_at}</li>`).join('');
  host.append(plain);
  const referencePaintMs = (await frame()) - answered;
  plain.remove();

  const root = createRoot(host);
  const renderAt = performance.now();
  flushSync(() => root.render(
    <I18nProvider>
      <LibraryView account={{ library: first.library, libraryTotal: first.libraryTotal, recoveredDictations: [] }}
        localDictations={[]} loading={false} onRefresh={() => undefined} onDeleteDictation={() => undefined} showDictationsRequest={0} />
    </I18nProvider>,
  ));
  const renderMs = performance.now() - renderAt;
  await until(() => host.querySelectorAll('.meeting-row').length === first.library.length);
  const paintMs = (await frame()) - renderAt;

  const input = host.querySelector('input[type=search]') as HTMLInputElement;
  const keystrokeMs: number[] = [];
  for (let i = 1; i <= term.length; i++) {
    keystrokeMs.push(typeInto(input, term.slice(0, i)));
    await frame();
  }
  const typed = performance.now();
  // The search's rows are in view once every shown row is a match.
  await until(() => {
    const rows = [...host.querySelectorAll('.meeting-row .library-row-title')];
    return rows.length > 0 && rows.every((r) => r.textContent?.toLowerCase().includes(term.toLowerCase()));
  });
  const searchShownMs = (await frame()) - typed - SEARCH_DELAY_MS;

  const bare = document.createElement('input');
  host.append(bare);
  const referenceKeystrokeMs: number[] = [];
  for (let i = 1; i <= term.length; i++) {
    referenceKeystrokeMs.push(typeInto(bare, term.slice(0, i)));
    await frame();
  }

  const searchStart = performance.now();
  const page = await loadLibraryPage({ search: term });
  const searchAnswerMs = performance.now() - searchStart;
  root.unmount();
  host.remove();
  return {
    answerMs: answered - started, paintMs, renderMs, referencePaintMs, keystrokeMs, referenceKeystrokeMs, searchShownMs, searchAnswerMs,
    rows: first.libraryTotal, matches: page.items.length,
  };
}
