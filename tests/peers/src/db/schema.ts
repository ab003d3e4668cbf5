// The tables the pages read and write, with their keys, owners, defaults and what a signed-in user may
// do with them. Every row belongs to the user named in its owner column; row rules filter on it.
import { randomUUID } from 'node:crypto';

export type Grant = 'select' | 'insert' | 'update' | 'delete';

export interface TableDef {
  name: string;
  columns: string[];
  /** unique key used for conflicts (the primary key) */
  key: string[];
  /** column holding the owning user's id */
  owner: string;
  grants: Grant[];
  defaults: Record<string, () => unknown>;
  /** columns a backend without the latest migrations lacks (the missing-column switch drops them) */
  optional?: string[];
}

const now = () => new Date().toISOString();
const uuid = () => randomUUID();

export const TABLES: TableDef[] = [
  {
    name: 'transcriptions',
    columns: [
      'id', 'user_id', 'job_id', 'desktop_only', 'title', 'title_user_edited', 'transcript', 'language',
      'duration_seconds', 'source', 'status', 'created_at', 'speaker_segments', 'speaker_labels',
      'ai_insights_status', 'ai_insights', 'ai_insights_language', 'ai_insights_language_regenerations',
      'original_filename', 'recording_started_at', 'recording_ended_at', 'recording_time_source',
      'source_activity', 'word_timestamps', 'transcript_edited_at',
    ],
    key: ['id'],
    owner: 'user_id',
    grants: ['select', 'update', 'delete'],
    defaults: {
      id: uuid, created_at: now, desktop_only: () => false, title_user_edited: () => false,
      ai_insights_language_regenerations: () => 0, status: () => 'completed',
    },
    optional: [
      'recording_started_at', 'recording_ended_at', 'recording_time_source', 'source_activity',
      'word_timestamps', 'transcript_edited_at',
    ],
  },
  {
    name: 'transcription_jobs',
    columns: [
      'id', 'user_id', 'request_id', 'status', 'transcription_id', 'error_code', 'error_detail', 'source',
      'mime_type', 'original_filename', 'duration_seconds', 'desktop_only', 'storage_path', 'created_at',
      'updated_at',
    ],
    key: ['id'],
    owner: 'user_id',
    grants: ['select'],
    defaults: { id: uuid, created_at: now, updated_at: now },
  },
  {
    name: 'quick_dictations',
    columns: ['user_id', 'id', 'created_at', 'duration_seconds', 'text', 'updated_at'],
    key: ['user_id', 'id'],
    owner: 'user_id',
    grants: ['select', 'insert', 'update', 'delete'],
    defaults: { updated_at: now },
  },
  {
    name: 'users',
    columns: ['id', 'email', 'smart_notes_language', 'created_at'],
    key: ['id'],
    owner: 'id',
    grants: ['select', 'update'],
    defaults: { created_at: now },
  },
  {
    name: 'desktop_dictation_sessions',
    columns: [
      'id', 'user_id', 'status', 'max_duration_seconds', 'actual_duration_seconds', 'created_at', 'completed_at',
    ],
    key: ['id'],
    owner: 'user_id',
    grants: ['select'],
    defaults: { id: uuid, created_at: now },
  },
  {
    name: 'acquisition_survey',
    columns: [
      'user_id', 'source', 'source_detail', 'other_text', 'platform', 'placement', 'option_order', 'locale',
      'app_version', 'created_at',
    ],
    key: ['user_id'],
    owner: 'user_id',
    grants: ['select', 'insert'],
    defaults: { created_at: now },
  },
  {
    name: 'signup_attribution',
    columns: ['user_id', 'platform', 'app_version', 'signup_method', 'device_locale', 'region', 'created_at'],
    key: ['user_id'],
    owner: 'user_id',
    grants: ['select', 'insert'],
    defaults: { created_at: now },
  },
  {
    name: 'product_feedback',
    columns: [
      'id', 'user_id', 'kind', 'title', 'message', 'is_public', 'platform', 'app_version', 'status', 'created_at',
    ],
    key: ['id'],
    owner: 'user_id',
    grants: ['select', 'insert'],
    defaults: { id: uuid, created_at: now, status: () => 'new', is_public: () => true },
  },
];

export const TABLE_BY_NAME = new Map(TABLES.map((t) => [t.name, t]));
