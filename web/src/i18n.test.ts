import { describe, expect, it } from 'vitest';
import { fr } from './i18n/fr';
import { en } from './i18n/en';
import { fill, initialLang, translate } from './i18n';

// Number of keys per prefix, as the product's text tables are organised.
const PREFIX_COUNTS: Record<string, number> = {
  app: 2, side: 2, about: 8, theme: 3, explorer: 3, nav: 6, project: 3, kpi: 10, tab: 9, ov: 22,
  projects: 16, montage: 29, settings: 62, common: 19, dash: 18, service: 2, models: 12, action: 5,
  engine: 8, template: 5, bible: 10, media: 19, folder: 14, kb: 5, image: 7, shots: 20, audio: 12,
  exports: 10, agent: 14, dl: 9, pager: 3, jobs: 26, status: 7, err: 10,
};

// Texts fixed word for word (French, English).
const FIXED: [string, string, string][] = [
  ["app.name", "Orvalis", "Orvalis"],
  ["app.tagline", "Studio vidéo IA", "AI video studio"],
  ["common.error", "Erreur : {{msg}}", "Error: {{msg}}"],
  ["err.COMPONENT_MISSING", "Composant manquant : {{arg}}. Installez-le depuis « Modèles et outils ».", "Missing component: {{arg}}. Install it from “Models and tools”."],
  ["err.API_KEY_MISSING", "Clé manquante : {{arg}} (Réglages).", "Missing key: {{arg}} (Settings)."],
  ["err.AGENT_BUSY", "L'assistant travaille déjà.", "The assistant is already working."],
  ["err.TIMELINE_EMPTY", "La timeline est vide.", "The timeline is empty."],
  ["err.SHARE_NOT_CONFIGURED", "Configurez le serveur de partage dans les Réglages.", "Configure the sharing server in Settings."],
  ["err.BACKUP_SECRET_MISSING", "Saisissez la clé secrète de cette destination.", "Enter the secret key of this destination."],
  ["err.BACKUP_NOT_CONNECTED", "Connectez d'abord ce drive.", "Connect this drive first."],
  ["err.DESKTOP_ONLY", "Disponible dans l'application de bureau seulement.", "Available in the desktop app only."],
  ["err.LINK_REFUSED", "Lien refusé.", "Link refused."],
  ["err.FILE_TYPE_REFUSED", "Type de fichier refusé : {{arg}}", "File type refused: {{arg}}"],
  ["project.gone", "Ce projet n'existe plus.", "This project no longer exists."],
  ["agent.placeholder", "Décrivez ce que vous voulez : « découpe ce script en 12 plans », « fais la voix off du plan 3 »…", "Describe what you want: “break this script into 12 shots”, “make the voice-over of shot 3”…"],
  ["settings.mcpNote", "Dans un terminal, ajoutez le studio comme serveur MCP ; Claude Code pourra alors lister vos projets, écrire les plans, lancer les rendus et suivre les tâches. Les actions payantes attendent votre accord dans l'onglet Assistant.", "In a terminal, add the studio as an MCP server; Claude Code can then list your projects, write shots, start renders and follow jobs. Costly actions wait for your approval in the Assistant tab."],
  ["montage.langHelp", "Une seule timeline : les éléments marqués d'une langue ne sont joués que dans cette langue ; un plan peut avoir un remplacement par langue (écran d'application traduit).", "One timeline: items tagged with a language only play in that language; a clip can have a replacement per language (translated app screen)."],
  ["models.intro", "Détectés dans {{root}}. Chaque installation affiche sa progression ; rien ne s'installe sans votre clic.", "Detected in {{root}}. Each install shows its progress; nothing installs without your click."],
];

const placeholders = (s: string) => [...s.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe('text tables', () => {
  it('hold the same 410 keys in French and English', () => {
    const frKeys = Object.keys(fr);
    const enKeys = Object.keys(en);
    expect(frKeys).toHaveLength(410);
    expect(new Set(frKeys).size).toBe(410);
    expect([...enKeys].sort()).toEqual([...frKeys].sort());
  });

  it('group the keys by prefix with the expected counts', () => {
    const counts: Record<string, number> = {};
    for (const k of Object.keys(fr)) {
      const prefix = k.slice(0, k.indexOf('.'));
      counts[prefix] = (counts[prefix] ?? 0) + 1;
    }
    expect(counts).toEqual(PREFIX_COUNTS);
  });

  it('have a non-empty text for every key, with the same placeholders in both languages', () => {
    for (const [k, text] of Object.entries(fr)) {
      const other = (en as Record<string, string>)[k];
      expect(text.trim(), k).not.toBe('');
      expect(other.trim(), k).not.toBe('');
      expect(placeholders(other), k).toEqual(placeholders(text));
    }
  });

  it.each(FIXED)('%s is worded exactly', (key, frText, enText) => {
    expect((fr as Record<string, string>)[key]).toBe(frText);
    expect((en as Record<string, string>)[key]).toBe(enText);
  });
});

describe('translate', () => {
  it('substitutes placeholders and keeps unknown ones visible', () => {
    expect(translate('fr', 'err.API_KEY_MISSING', { arg: 'openai' })).toBe('Clé manquante : openai (Réglages).');
    expect(translate('en', 'models.intro', { root: '/m' })).toMatch(/^Detected in \/m\. /);
    expect(fill('{{a}}-{{b}}-{{a}}', { a: 1 })).toBe('1-{{b}}-1');
  });

  it('falls back to French, then to the key', () => {
    expect(translate('en', 'nav.jobs')).toBe('Jobs');
    expect(translate('xx' as 'en', 'nav.jobs')).toBe(fr['nav.jobs']);
    expect(translate('en', 'no.such.key')).toBe('no.such.key');
  });

  it.each([
    [null, 'fr-FR', 'fr'],
    [null, 'fr', 'fr'],
    [null, 'FR-ca', 'fr'],
    [null, 'en-US', 'en'],
    [null, 'de-DE', 'en'],
    [null, undefined, 'en'],
    ['en', 'fr-FR', 'en'],
    ['fr', 'en-GB', 'fr'],
    ['de', 'fr-FR', 'fr'],
  ] as const)('initial language with stored %s and browser %s is %s', (stored, browser, want) => {
    expect(initialLang(stored, browser)).toBe(want);
  });
});
