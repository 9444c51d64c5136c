// The one request function every call to the studio goes through.

export class ApiError extends Error {
  readonly code: string;
  readonly status: number;
  constructor(code: string, message: string, status: number) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.status = status;
  }
}

export type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

/** A reply with what the screens need beside its data: the document version and a 304. */
export interface Reply<T> {
  data: T;
  status: number;
  etag: string;
}

export interface RequestOptions {
  /** Sent as If-Match: the version an edit was made on (a 409 answers a newer one). */
  ifMatch?: string;
  /** Sent as If-None-Match: a 304 then answers with no data when nothing changed. */
  ifNoneMatch?: string;
}

export async function request<T = unknown>(
  method: Method,
  path: string,
  body?: unknown,
  opts?: RequestOptions,
): Promise<T> {
  return (await requestReply<T>(method, path, body, opts)).data;
}

export async function requestReply<T = unknown>(
  method: Method,
  path: string,
  body?: unknown,
  opts: RequestOptions = {},
): Promise<Reply<T>> {
  const headers: Record<string, string> = {};
  // The server refuses every state-changing request that lacks this header, which is what keeps
  // other web pages from driving the studio through the user's browser.
  if (method !== 'GET') headers['X-Studio'] = '1';
  if (opts.ifMatch) headers['If-Match'] = opts.ifMatch;
  if (opts.ifNoneMatch) headers['If-None-Match'] = opts.ifNoneMatch;
  let payload: BodyInit | undefined;
  if (body instanceof FormData) {
    payload = body; // the browser writes the multipart boundary itself
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  let res: Response;
  try {
    // A conditional request is answered by the server itself, not by the browser's cache.
    res = await fetch(path, {
      method,
      headers,
      body: payload,
      credentials: 'same-origin',
      cache: opts.ifNoneMatch ? 'no-store' : undefined,
    });
  } catch (e) {
    throw new ApiError('', e instanceof Error ? e.message : String(e), 0);
  }
  const etag = res.headers.get('ETag') ?? '';
  if (res.status === 304) return { data: null as T, status: 304, etag: etag || opts.ifNoneMatch || '' };
  const text = await res.text();
  let data: unknown = null;
  let parsed = true;
  if (text !== '') {
    try {
      data = JSON.parse(text);
    } catch {
      parsed = false;
    }
  }
  if (!res.ok) {
    const err = parsed && data && typeof data === 'object' ? (data as { error?: unknown }).error : undefined;
    if (err && typeof err === 'object') {
      const { code, message } = err as { code?: unknown; message?: unknown };
      throw new ApiError(String(code ?? ''), String(message ?? ''), res.status);
    }
    throw new ApiError(`HTTP_${res.status}`, text, res.status);
  }
  // A success reply that is not JSON is a fault, not data: the interface page answers every GET of
  // a path no API route takes, so this is what a route missing from the server looks like.
  if (!parsed)
    throw new ApiError('BAD_REPLY', `BAD_REPLY: ${method} ${path.split('?')[0]} did not answer with JSON`, res.status);
  return { data: data as T, status: res.status, etag };
}

export type Query = Record<string, string | number | boolean | null | undefined>;

/** "?a=1&b=x" from a record, leaving out undefined, null, empty and false values; true is "1". */
export function qs(query: Query): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === '' || value === false) continue;
    const text = value === true ? '1' : String(value);
    parts.push(`${encodeURIComponent(key)}=${encodeURIComponent(text)}`);
  }
  return parts.length ? '?' + parts.join('&') : '';
}

const seg = encodeURIComponent;

/** URL of a project file (images, videos, audio) for <img>, <video> and links. */
export function fileUrl(id: string, path: string): string {
  return `/api/projects/${seg(id)}/file?path=${seg(path)}`;
}

export function downloadUrl(id: string, path: string): string {
  return fileUrl(id, path) + '&download=1';
}

export function thumbUrl(id: string, path: string): string {
  return `/api/projects/${seg(id)}/thumb?path=${seg(path)}`;
}

export function waveUrl(id: string, path: string): string {
  return `/api/projects/${seg(id)}/wave?path=${seg(path)}`;
}
