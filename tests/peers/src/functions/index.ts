// Edge functions by name. POST with a JSON body unless a function also answers GET.
import { json, type Incoming, type Reply } from '../http.ts';
import type { Context } from '../context.ts';
import { FunctionError, type FunctionHandler } from './common.ts';
import { completeDictationSession, createDictationSession } from './dictation.ts';
import { prepareTranscription, reconcileTranscription, submitTranscription } from './transcription.ts';
import { calendarEvents, calendarOauth } from './calendar.ts';
import { historyApiKeys, retryTranscriptInsights } from './account.ts';

const FUNCTIONS: Record<string, { handler: FunctionHandler; get?: boolean }> = {
  'create-dictation-session': { handler: createDictationSession, get: true },
  'complete-dictation-session': { handler: completeDictationSession },
  'prepare-transcription': { handler: prepareTranscription },
  'submit-transcription': { handler: submitTranscription },
  'reconcile-transcription': { handler: reconcileTranscription },
  'retry-transcript-insights': { handler: retryTranscriptInsights },
  'calendar-oauth': { handler: calendarOauth },
  'calendar-events': { handler: calendarEvents },
  'history-api-keys': { handler: historyApiKeys, get: true },
};

export async function handleFunction(ctx: Context, req: Incoming): Promise<Reply> {
  const name = req.path.slice('/functions/v1/'.length);
  const fn = FUNCTIONS[name];
  if (!fn) return json(404, { code: 'NOT_FOUND', message: 'Requested function was not found' });
  if (req.method !== 'POST' && !(req.method === 'GET' && fn.get)) {
    return json(405, { error: 'method_not_allowed', message: `${req.method} is not allowed here.` });
  }
  try {
    return await fn.handler(ctx, req);
  } catch (error) {
    if (error instanceof FunctionError) return error.reply();
    throw error;
  }
}
