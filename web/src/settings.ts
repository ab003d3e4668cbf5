// Build-time constants of this build (backend, speech service); see cmake/Settings.cmake.
declare const __QUILLNOTE_SETTINGS__: {
  version: string;
  backendUrl: string;
  storageUrl: string;
  anonKey: string;
  speechWsUrl: string;
  automation: boolean;
};

export const buildSettings = __QUILLNOTE_SETTINGS__;
