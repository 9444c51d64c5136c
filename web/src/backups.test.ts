import { describe, expect, it } from 'vitest';
import { addTarget, changeType, newTargetId, targetFields, targetSecret } from './backups';

describe('backup targets in the settings form', () => {
  it('adds a target with an 8-character base-36 id, an empty name and type s3', () => {
    const list = addTarget(null);
    expect(list).toHaveLength(1);
    expect(list[0]).toEqual({ id: expect.stringMatching(/^[a-z0-9]{8}$/), name: '', type: 's3' });
    const more = addTarget(list);
    expect(more[0]).toBe(list[0]);
    expect(more[1].id).not.toBe(list[0].id);
  });

  it('draws again when the id is already taken', () => {
    const seq = [0, 0, 0, 0, 0, 0, 0, 0, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99];
    let i = 0;
    const id = newTargetId([{ id: 'aaaaaaaa', name: 'x', type: 's3' }], () => seq[i++]);
    expect(id).toBe('99999999');
  });

  it('changing the type drops the connection and keeps the rest', () => {
    const t = { id: 'abc', name: 'Drive', type: 'drive', path: 'films', connected: true };
    expect(changeType(t, 'dropbox')).toEqual({ id: 'abc', name: 'Drive', type: 'dropbox', path: 'films' });
  });

  it.each([
    ['s3', 'backup-t1', ['endpoint', 'bucket', 'region', 'accessKeyId']],
    ['webdav', 'backup-t1', ['endpoint', 'user']],
    ['sftp', 'backup-t1', ['endpoint', 'user']],
    ['remote', null, ['remote']],
    ['drive', null, []],
    ['onedrive', null, []],
    ['dropbox', null, []],
  ])('a %s target: secret %s, fields %j', (type, secret, fields) => {
    expect(targetSecret({ id: 't1', type })).toBe(secret);
    expect(targetFields(type).map(([k]) => k)).toEqual(fields);
  });

  it('labels the sftp endpoint as a host and the webdav one as an endpoint', () => {
    expect(targetFields('sftp')[0][1]).toBe('settings.host');
    expect(targetFields('webdav')[0][1]).toBe('settings.endpoint');
  });
});
