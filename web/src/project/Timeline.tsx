// The montage's timeline: a ruler, the video track and one track per audio kind, each labelled;
// audio clips that play at the same time get lanes of their own inside their track.
import { memo } from 'preact/compat';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { thumbUrl, waveUrl } from '../http';
import { useI18n } from '../i18n/context';
import { formatDuration } from '../format';
import {
  audioLength,
  clipSource,
  clipWidth,
  lanesOf,
  playsIn,
  rulerStep,
  timelineWidth,
  type Montage,
  type Shot,
} from './model';

export const AUDIO_TRACKS = ['voice', 'music', 'sfx'] as const;
export type Selection = { track: 'video' | 'audio'; index: number } | null;
export const LANE_HEIGHT = 44;
const TRACK_LABELS: Record<string, string> = {
  video: 'montage.video',
  voice: 'audio.kind.voice',
  music: 'audio.kind.music',
  sfx: 'audio.kind.sfx',
};

interface Props {
  projectId: string;
  m: Montage;
  shots: readonly Shot[];
  view: string;
  zoom: number;
  playhead: number;
  sel: Selection;
  probed: (path: string) => number | undefined;
  select: (s: Selection) => void;
  seek: (at: number) => void;
}

/** Whether [left, left + width) meets the drawn stretch [from, to) of the timeline, in pixels. */
export const meets = (left: number, width: number, from: number, to: number) => left + width >= from && left <= to;

/**
 * The stretch of a long timeline worth drawing: what its box shows, a screen either side. A
 * film's thousand clips and its ruler are not all drawn for the few seconds in view.
 */
function useVisibleStretch() {
  const box = useRef<HTMLDivElement>(null);
  const [span, setSpan] = useState({ from: 0, to: 4000 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const w = el.clientWidth || 1000;
      const next = { from: el.scrollLeft - w, to: el.scrollLeft + 2 * w };
      setSpan((cur) => (Math.abs(cur.from - next.from) < w / 4 && Math.abs(cur.to - next.to) < w / 4 ? cur : next));
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    el.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onScroll);
    return () => {
      el.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  return { box, ...span };
}

/** Arrow keys move between the clips of a track: the next one is brought into view and focused. */
function onClipKey(e: KeyboardEvent) {
  if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
  const clip = (e.target as HTMLElement).closest<HTMLElement>('.clip');
  const track = clip?.parentElement;
  if (!clip || !track) return;
  const clips = [...track.querySelectorAll<HTMLElement>('.clip')].sort(
    (a, b) => a.offsetLeft - b.offsetLeft || a.offsetTop - b.offsetTop,
  );
  const next = clips[clips.indexOf(clip) + (e.key === 'ArrowRight' ? 1 : -1)];
  if (!next) return;
  e.preventDefault();
  next.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  next.focus();
}

export function Timeline({ projectId, m, shots, view, zoom, playhead, sel, probed, select, seek }: Props) {
  const { t, lang } = useI18n();
  const { box, from, to } = useVisibleStretch();
  const known: Record<string, number> = {};
  for (const a of m.audio) {
    const d = probed(a.path);
    if (d !== undefined) known[a.path] = d;
  }
  const width = timelineWidth(m, known, zoom);
  const step = rulerStep(zoom);
  const ticks = Array.from({ length: Math.floor((width - 40) / zoom / step) + 1 }, (_, k) => k * step).filter((s) =>
    meets(s * zoom, 60, from, to),
  );
  const onSeek = (e: MouseEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    seek(Math.max(0, (e.clientX - box.left) / zoom));
  };
  let x = 0;
  const videoPos = m.clips.map((c) => {
    const left = x;
    x += c.duration;
    return left;
  });
  const tracks = AUDIO_TRACKS.map((kind) => {
    const items = m.audio.map((a, i) => ({ a, i })).filter(({ a }) => a.kind === kind);
    const lanes = lanesOf(items.map(({ a }) => ({ start: a.at, end: a.at + audioLength(a, probed(a.path)) })));
    return { kind, items, lanes };
  });
  const label = (k: string) => t(TRACK_LABELS[k]);
  const thumbOf = (src: string) => (src ? thumbUrl(projectId, src) : '');
  return (
    <div class="timeline-wrap">
      <div class="track-labels" aria-hidden="true">
        <div class="ruler-room" />
        <div class="track-label" style={{ height: `${LANE_HEIGHT}px` }}>
          {label('video')}
        </div>
        {tracks.map(({ kind, lanes }) => (
          <div class="track-label" key={kind} style={{ height: `${lanes.count * LANE_HEIGHT}px` }}>
            {label(kind)}
          </div>
        ))}
      </div>
      <div class="timeline" data-timeline ref={box} onKeyDown={onClipKey}>
        <div class="timeline-inner" style={{ width: `${width}px` }}>
          <div class="ruler" onClick={onSeek}>
            {ticks.map((s) => (
              <span class="tick" key={s} style={{ left: `${s * zoom}px` }}>
                {formatDuration(s, lang)}
              </span>
            ))}
          </div>
          <div
            class="track video-track"
            onClick={onSeek}
            data-track="video"
            role="group"
            aria-label={label('video')}
            style={{ height: `${LANE_HEIGHT}px` }}
          >
            {m.clips.map((c, i) =>
              !meets(videoPos[i] * zoom, clipWidth(c.duration, zoom), from, to) &&
              !(sel?.track === 'video' && sel.index === i) ? null : (
                <ClipBox
                  key={i}
                  track="video"
                  index={i}
                  kind="video"
                  image={thumbOf(clipSource(c, shots, view))}
                  left={videoPos[i] * zoom}
                  width={clipWidth(c.duration, zoom)}
                  selected={sel?.track === 'video' && sel.index === i}
                  dim={!playsIn(c.lang, view)}
                  title={`${t('montage.clip')} ${i + 1} · ${formatDuration(videoPos[i], lang)}`}
                  select={select}
                />
              ),
            )}
          </div>
          {tracks.map(({ kind, items, lanes }) => (
            <div
              class={`track audio-track ${kind}`}
              key={kind}
              data-track={kind}
              data-lanes={lanes.count}
              onClick={onSeek}
              role="group"
              aria-label={label(kind)}
              style={{ height: `${lanes.count * LANE_HEIGHT}px` }}
            >
              {items.map(({ a, i }, k) =>
                !meets(a.at * zoom, clipWidth(audioLength(a, probed(a.path)), zoom), from, to) &&
                !(sel?.track === 'audio' && sel.index === i) ? null : (
                  <ClipBox
                    key={i}
                    track="audio"
                    index={i}
                    kind={a.kind}
                    image={waveUrl(projectId, a.path)}
                    lane={lanes.lane[k]}
                    left={a.at * zoom}
                    width={clipWidth(audioLength(a, probed(a.path)), zoom)}
                    selected={sel?.track === 'audio' && sel.index === i}
                    dim={!playsIn(a.lang, view)}
                    title={`${a.path.split('/').pop()} · ${formatDuration(a.at, lang)}${a.lang ? ' · ' + a.lang.toUpperCase() : ''}`}
                    select={select}
                  />
                ),
              )}
            </div>
          ))}
          <div class="playhead" style={{ left: `${playhead * zoom}px` }} />
        </div>
      </div>
    </div>
  );
}

/** One clip on its track, a button that selects it; drawn again only when its own props change. */
const ClipBox = memo(function ClipBox({
  track,
  index,
  kind,
  image,
  lane,
  left,
  width,
  selected,
  dim,
  title,
  select,
}: {
  track: 'video' | 'audio';
  index: number;
  kind: string;
  image: string;
  lane?: number;
  left: number;
  width: number;
  selected: boolean;
  dim: boolean;
  title: string;
  select: (s: Selection) => void;
}) {
  const audio = track === 'audio';
  return (
    <button
      type="button"
      data-clip={audio ? undefined : index}
      data-audio-clip={audio ? index : undefined}
      data-lane={lane}
      title={title}
      aria-label={title}
      aria-pressed={selected}
      class={`clip ${kind}${selected ? ' selected' : ''}${dim ? ' dim' : ''}`}
      style={{
        left: `${left}px`,
        width: `${width}px`,
        ...(lane === undefined ? {} : { top: `${2 + lane * LANE_HEIGHT}px` }),
      }}
      onClick={(e) => {
        e.stopPropagation();
        select({ track, index });
      }}
    >
      {image ? <img src={image} alt="" loading="lazy" /> : null}
    </button>
  );
});
