// A value from 0 to 1 fills the bar; a negative value shows an indeterminate bar (queued jobs).
export function Meter({ value, label }: { value: number; label?: string }) {
  const indeterminate = !(value >= 0);
  const pct = indeterminate ? 0 : Math.min(100, Math.max(0, value * 100));
  return (
    <div
      class={indeterminate ? 'meter indeterminate' : 'meter'}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(pct)}
    >
      <div class="meter-fill" style={indeterminate ? undefined : { width: `${pct}%` }} />
    </div>
  );
}
