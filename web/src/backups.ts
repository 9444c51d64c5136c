import type { BackupTarget } from './types';

// Editing backup targets in the settings form.

const ID_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';

/** Eight random lower-case base-36 characters, not already used by another target (or host). */
export function newTargetId<T extends { id: string }>(taken: readonly T[], random: () => number = Math.random): string {
  for (;;) {
    let id = '';
    for (let i = 0; i < 8; i++) id += ID_CHARS[Math.floor(random() * ID_CHARS.length) % ID_CHARS.length];
    if (!taken.some((t) => t.id === id)) return id;
  }
}

export function addTarget(list: readonly BackupTarget[] | null, random?: () => number): BackupTarget[] {
  const cur = list ?? [];
  return [...cur, { id: newTargetId(cur, random), name: '', type: 's3' }];
}

/** A new type drops the connection, which belonged to the old service. */
export function changeType(t: BackupTarget, type: string): BackupTarget {
  const { connected: _dropped, ...rest } = t;
  return { ...rest, type };
}

export const isOAuth = (type: string) => type === 'drive' || type === 'onedrive' || type === 'dropbox';

/** The keychain secret of a target whose type takes a password or secret key, else null. */
export function targetSecret(t: Pick<BackupTarget, 'id' | 'type'>): string | null {
  return t.type === 's3' || t.type === 'webdav' || t.type === 'sftp' ? `backup-${t.id}` : null;
}

export type TargetField = 'endpoint' | 'bucket' | 'region' | 'accessKeyId' | 'user' | 'remote';

/** The fields of a target's card besides name, type and folder, with their label keys. */
export function targetFields(type: string): [TargetField, string][] {
  switch (type) {
    case 's3':
      return [
        ['endpoint', 'settings.endpoint'],
        ['bucket', 'settings.bucket'],
        ['region', 'settings.region'],
        ['accessKeyId', 'settings.accessKey'],
      ];
    case 'webdav':
      return [
        ['endpoint', 'settings.endpoint'],
        ['user', 'settings.user'],
      ];
    case 'sftp':
      return [
        ['endpoint', 'settings.host'],
        ['user', 'settings.user'],
      ];
    case 'remote':
      return [['remote', 'settings.remote']];
    default:
      return [];
  }
}
