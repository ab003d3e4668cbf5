import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { resolveMessage } from '../../../src/i18n/messages';
import { MacAccessibilityRequiredError, type ShortcutHandler } from '../../../src/shortcuts/globalShortcut';
import { ShortcutRegistrar, type ShortcutAddOn } from '../../../src/shortcuts/registrar';
import { SHORTCUT_STORAGE_KEYS } from '../../../src/shortcuts/settings';

const en = CATALOGS.en;

/** An add-on that records what it is asked and lets a test hold or fail a registration. */
class FakeAddOn implements ShortcutAddOn {
  calls: string[] = [];
  handlers = new Map<string, ShortcutHandler>();
  failures = new Map<string, unknown>();
  held = new Map<string, () => void>();
  holdNext = false;

  async register(accelerator: string, handler: ShortcutHandler) {
    this.calls.push(`register ${accelerator}`);
    if (this.holdNext) {
      this.holdNext = false;
      await new Promise<void>((resolve) => this.held.set(accelerator, resolve));
    }
    if (this.failures.has(accelerator)) throw this.failures.get(accelerator);
    this.handlers.set(accelerator, handler);
  }
  async unregister(accelerator: string) {
    this.calls.push(`unregister ${accelerator}`);
    this.handlers.delete(accelerator);
  }
  async unregisterAll() {
    this.calls.push('unregisterAll');
    this.handlers.clear();
  }
  press(accelerator: string, state: 'Pressed' | 'Released' = 'Pressed') {
    this.handlers.get(accelerator)?.({ shortcut: accelerator, id: 1, state });
  }
}

const DICTATION = 'CommandOrControl+Shift+Space';
const REINSERT = 'CommandOrControl+Alt+V';
const HANDS_FREE = 'CommandOrControl+Shift+H';

describe('shortcut registrations', () => {
  let addOn: FakeAddOn;
  let handlers: { dictation: ReturnType<typeof vi.fn>; reinsert: ReturnType<typeof vi.fn>; toggleHandsFree: ReturnType<typeof vi.fn>; armed: ReturnType<typeof vi.fn> };
  let registrar: ShortcutRegistrar;

  const settle = async () => {
    for (let i = 0; i < 5; i++) await registrar.idle();
  };

  async function started(onboardingDone = true) {
    registrar.setInputs({ native: true, userId: 'u1', onboardingDone });
    await registrar.clearAtStartup();
    await settle();
  }

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    addOn = new FakeAddOn();
    handlers = { dictation: vi.fn(), reinsert: vi.fn(), toggleHandsFree: vi.fn(), armed: vi.fn() };
    registrar = new ShortcutRegistrar(handlers, addOn);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('clears what an earlier page left, then registers the three in order, and arms dictation after 650 ms', async () => {
    registrar.setInputs({ native: true, userId: 'u1', onboardingDone: true });
    await settle();
    expect(addOn.calls).toEqual([]); // nothing before the start-up clearing
    await registrar.clearAtStartup();
    await settle();
    expect(addOn.calls).toEqual(['unregisterAll', `register ${DICTATION}`, `register ${REINSERT}`, `register ${HANDS_FREE}`]);
    expect(registrar.getState().reinsert.ready).toBe(true);
    expect(registrar.getState().dictation.ready).toBe(false);

    addOn.press(DICTATION);
    vi.advanceTimersByTime(649);
    addOn.press(DICTATION, 'Released');
    expect(handlers.dictation).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(registrar.getState().dictation).toMatchObject({ armed: true, ready: true });
    expect(handlers.armed).toHaveBeenCalledTimes(1);
    addOn.press(DICTATION);
    expect(handlers.dictation).toHaveBeenCalledWith({ shortcut: DICTATION, id: 1, state: 'Pressed' });

    addOn.press(HANDS_FREE);
    addOn.press(HANDS_FREE, 'Released');
    expect(handlers.toggleHandsFree).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(SHORTCUT_STORAGE_KEYS.dictation)).toBe(DICTATION);
  });

  it('undoes a registration withdrawn while the add-on was still making it', async () => {
    registrar.setInputs({ native: true, userId: 'u1', onboardingDone: false });
    addOn.holdNext = true;
    const clearing = registrar.clearAtStartup();
    await clearing;
    await Promise.resolve();
    registrar.setRecorderActive(true);
    addOn.held.get(DICTATION)?.();
    await settle();
    expect(addOn.calls).toEqual(['unregisterAll', `register ${DICTATION}`, `unregister ${DICTATION}`]);
    expect(addOn.handlers.size).toBe(0);
    expect(registrar.getState().dictation.ready).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(registrar.getState().dictation.armed).toBe(false);
  });

  it('withdraws all three while a recorder records and registers the new choice afterwards', async () => {
    await started();
    vi.advanceTimersByTime(650);
    addOn.calls = [];
    registrar.setRecorderActive(true);
    await settle();
    expect(addOn.calls).toEqual([`unregister ${DICTATION}`, `unregister ${REINSERT}`, `unregister ${HANDS_FREE}`]);
    addOn.press(DICTATION);
    expect(handlers.dictation).not.toHaveBeenCalled();

    addOn.calls = [];
    registrar.setWanted('dictation', 'Alt+F5');
    registrar.setRecorderActive(false);
    await settle();
    expect(addOn.calls).toEqual(['register Alt+F5', `register ${REINSERT}`, `register ${HANDS_FREE}`]);
    expect(localStorage.getItem(SHORTCUT_STORAGE_KEYS.dictation)).toBe('Alt+F5');
  });

  it('refuses a reinsert or hands-free shortcut equal to another one and registers nothing for it', async () => {
    localStorage.setItem(SHORTCUT_STORAGE_KEYS.reinsert, DICTATION);
    localStorage.setItem(SHORTCUT_STORAGE_KEYS.handsFree, DICTATION);
    registrar = new ShortcutRegistrar(handlers, addOn);
    await started();
    expect(addOn.calls).toEqual(['unregisterAll', `register ${DICTATION}`]);
    const state = registrar.getState();
    expect(resolveMessage(state.reinsert.error, en)).toBe('Choose a different shortcut from Hold to dictate.');
    expect(resolveMessage(state.handsFree.error, en)).toBe('Choose a shortcut that differs from your other QuillNote shortcuts.');

    addOn.calls = [];
    registrar.setWanted('reinsert', 'Alt+F6');
    registrar.setWanted('handsFree', 'Alt+F6');
    await settle();
    expect(addOn.calls).toEqual(['register Alt+F6']);
    expect(resolveMessage(registrar.getState().handsFree.error, en)).toBe(
      'Choose a shortcut that differs from your other QuillNote shortcuts.',
    );
  });

  it('shows why a registration failed, keeps the last stored accelerator, and tries again on retry', async () => {
    localStorage.setItem(SHORTCUT_STORAGE_KEYS.dictation, 'Alt+F5');
    registrar = new ShortcutRegistrar(handlers, addOn);
    addOn.failures.set('Alt+F5', new Error('The shortcut Alt+F5 is taken by another application.'));
    addOn.failures.set(REINSERT, new MacAccessibilityRequiredError());
    await started();
    const state = registrar.getState();
    expect(state.dictation.ready).toBe(false);
    expect(resolveMessage(state.dictation.error, en)).toBe(
      'Your computer could not reserve this shortcut: The shortcut Alt+F5 is taken by another application.',
    );
    expect(resolveMessage(state.reinsert.error, en)).toBe(
      'Turns on automatically once Accessibility is allowed (see Mac keyboard access above).',
    );
    expect(localStorage.getItem(SHORTCUT_STORAGE_KEYS.dictation)).toBe('Alt+F5');

    addOn.failures.clear();
    addOn.calls = [];
    registrar.retry();
    await settle();
    expect(addOn.calls).toEqual(['register Alt+F5', `register ${REINSERT}`, `unregister ${HANDS_FREE}`, `register ${HANDS_FREE}`]);
    expect(registrar.getState().dictation.error).toBeNull();
    expect(registrar.getState().reinsert.ready).toBe(true);
  });

  it('waits for Accessibility on the dictation shortcut instead of showing an error', async () => {
    addOn.failures.set(DICTATION, new MacAccessibilityRequiredError());
    await started(false);
    expect(registrar.getState().dictation).toMatchObject({ waitingForAccessibility: true, ready: false, error: null });
  });

  it('signing out withdraws every registration', async () => {
    await started();
    addOn.calls = [];
    registrar.setInputs({ native: true, userId: null, onboardingDone: true });
    await settle();
    expect(addOn.calls).toEqual([`unregister ${DICTATION}`, `unregister ${REINSERT}`, `unregister ${HANDS_FREE}`]);
  });
});
