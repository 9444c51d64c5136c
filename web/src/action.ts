import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from './errors';
import { t } from './i18n';
import { notify, notifyError } from './notify';

/**
 * Runs one server call for a button: busy while it runs, an optional message on success, the
 * error as a sentence on failure (then the result is undefined, never a throw).
 */
export async function runAction<T>(
  call: () => Promise<T>,
  opts: { ok?: string; setBusy?: (b: boolean) => void } = {},
): Promise<T | undefined> {
  opts.setBusy?.(true);
  try {
    const result = await call();
    if (opts.ok) notify(opts.ok);
    return result;
  } catch (e) {
    notifyError(errorText(e, t));
    return undefined;
  } finally {
    opts.setBusy?.(false);
  }
}

export function useAction(): {
  busy: boolean;
  run: <T>(call: () => Promise<T>, ok?: string) => Promise<T | undefined>;
} {
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const run = useCallback(
    <T>(call: () => Promise<T>, ok?: string) => runAction(call, { ok, setBusy: (b) => alive.current && setBusy(b) }),
    [],
  );
  return { busy, run };
}
