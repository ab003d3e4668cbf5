// Where a dictation start spends its time: the steps of the running start, in milliseconds since it began.
// Only a test build's capture (and the bench through it) opens a timeline; elsewhere marks cost a check.
let timeline: { began: number; steps: Record<string, number> } | undefined;

export function openStartTimeline(began: number): Record<string, number> {
  timeline = { began, steps: {} };
  return timeline.steps;
}

export function closeStartTimeline(): void {
  timeline = undefined;
}

/** Records the first time the running start reached `step`. */
export function markStartStep(step: string): void {
  if (timeline && !(step in timeline.steps)) {
    timeline.steps[step] = Math.round((performance.now() - timeline.began) * 10) / 10;
  }
}
