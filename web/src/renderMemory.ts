import { renderMemoryBounds } from './records';

/**
 * The error the server gives for a render-memory value it refuses ("RENDER_MEMORY_OUT_OF_RANGE:
 * min:max"), or null when it takes it. 0 stands for the default, as a field left out does.
 */
export function renderMemoryFault(mb: number): string | null {
  const { min, max } = renderMemoryBounds;
  if (mb === 0 || (Number.isInteger(mb) && mb >= min && mb <= max)) return null;
  return `RENDER_MEMORY_OUT_OF_RANGE:${min}:${max}`;
}
