// Generated from the server's table of number bounds (src/studio/projects/number_bounds.h):
// do not edit; projects_test run with ORVALIS_WRITE_GENERATED=1 writes it again.

export interface NumberBound {
  min: number;
  max: number;
  integer: boolean;
  even: boolean;
  /** 0 is also accepted, below min: the default, or none. */
  zeroAllowed: boolean;
  unit: string;
}

export const numberBounds = {
  "montage.width": { min: 16, max: 7680, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "montage.height": { min: 16, max: 7680, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "montage.fps": { min: 1, max: 120, integer: true, even: false, zeroAllowed: true, unit: "fps" },
  "montage.loudness": { min: -30, max: -5, integer: false, even: false, zeroAllowed: true, unit: "LUFS" },
  "montage.clips.duration": { min: 0, max: 3600, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.clips.trim": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.at": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.trim": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.length": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.volume": { min: 0, max: 4, integer: false, even: false, zeroAllowed: false, unit: "" },
  "montage.audio.fadeIn": { min: 0, max: 60, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.fadeOut": { min: 0, max: 60, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "shots.duration": { min: 0, max: 60, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "shots.steps": { min: 0, max: 200, integer: true, even: false, zeroAllowed: false, unit: "" },
  "image.width": { min: 64, max: 4096, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "image.height": { min: 64, max: 4096, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "audio.seconds": { min: 0, max: 1000, integer: false, even: false, zeroAllowed: false, unit: "s" },
} as const satisfies Record<string, NumberBound>;

export type NumberField = keyof typeof numberBounds;
