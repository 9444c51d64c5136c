import { describe, expect, it } from 'vitest';
import { errorText } from './errors';
import { ApiError } from './http';
import { translate } from './i18n';

const fr = (k: string, v?: Record<string, string | number>) => translate('fr', k, v);
const en = (k: string, v?: Record<string, string | number>) => translate('en', k, v);

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    [
      'API error whose argument is in the message',
      new ApiError('COMPONENT_MISSING', 'COMPONENT_MISSING:ffmpeg', 400),
      'Composant manquant : ffmpeg. Installez-le depuis « Modèles et outils ».',
    ],
    ['job error text with the argument in the code', 'API_KEY_MISSING:openai', 'Clé manquante : openai (Réglages).'],
    [
      'argument after a colon and a space',
      new ApiError('FILE_TYPE_REFUSED', 'FILE_TYPE_REFUSED: .exe', 400),
      'Type de fichier refusé : .exe',
    ],
    [
      'several words of argument are joined by a space',
      'COMPONENT_MISSING:wan5b:qwen-edit',
      'Composant manquant : wan5b qwen-edit. Installez-le depuis « Modèles et outils ».',
    ],
    [
      'each word of the argument has its own place',
      'INSTALL_NO_SPACE:57.0:12.3',
      "Pas assez d'espace pour cette installation : il faut 57.0 Go sur le volume des modèles et 12.3 Go sont libres. Libérez de la place, puis réessayez.",
    ],
    [
      'an API error has its words in the message, one by one',
      new ApiError('RENDER_MEMORY_OUT_OF_RANGE', 'RENDER_MEMORY_OUT_OF_RANGE:256:1048576', 400),
      'La mémoire des rendus se règle de 256 à 1048576 Mio.',
    ],
    [
      'code without a text of its own shows the whole message',
      new ApiError('open', 'open plans/a.mp4: Permission denied', 400),
      'Erreur : open plans/a.mp4: Permission denied',
    ],
    ['code with a text and no argument', new ApiError('AGENT_BUSY', 'AGENT_BUSY', 400), "L'assistant travaille déjà."],
    ['no code: the first word of the message is tried', { code: '', message: 'LINK_REFUSED' }, 'Lien refusé.'],
    ['plain failure without code', new ApiError('', 'Failed to fetch', 0), 'Erreur : Failed to fetch'],
    ['reply without error object', new ApiError('HTTP_413', 'request too large', 413), 'Erreur : request too large'],
    ['empty message falls back to the code', new ApiError('HTTP_502', '', 502), 'Erreur : HTTP_502'],
    ['a thrown Error', new TypeError('boom'), 'Erreur : boom'],
    ['the word must match a key exactly', 'COMPONENT_MISSINGX:ffmpeg', 'Erreur : COMPONENT_MISSINGX:ffmpeg'],
  ])('%s', (_name, err, want) => {
    expect(errorText(err, fr)).toBe(want);
  });

  it('speaks the interface language', () => {
    expect(errorText('COMPONENT_MISSING:ffmpeg', en)).toBe(
      'Missing component: ffmpeg. Install it from “Models and tools”.',
    );
    expect(errorText(new ApiError('X_FAILED', 'X_FAILED: disk', 400), en)).toBe('Error: X_FAILED: disk');
  });
});
