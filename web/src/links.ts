// The only outside addresses the studio agrees to open (the server holds the same list and
// refuses any other, even one differing by a trailing slash or letter case).
export const EDITOR_SITE = 'https://quenmark.com';
export const STUDIO_SITE = 'https://orvalis.app';
export const CONTACT_MAIL = 'mailto:contact@quenmark.com';
export const EDITOR_NAME = 'QUENMARK';
