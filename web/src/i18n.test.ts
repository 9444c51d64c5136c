import { describe, expect, it } from 'vitest';
import { fr } from './i18n/fr';
import { en } from './i18n/en';
import { fill, initialLang, pluralize, translate } from './i18n';

// Number of keys per prefix, as the product's text tables are organised.
const PREFIX_COUNTS: Record<string, number> = {
  app: 2,
  side: 2,
  about: 8,
  theme: 3,
  explorer: 3,
  nav: 6,
  project: 3,
  kpi: 10,
  tab: 9,
  ov: 22,
  projects: 17,
  montage: 34,
  settings: 102,
  common: 23,
  dash: 20,
  service: 2,
  models: 12,
  action: 5,
  engine: 8,
  template: 5,
  bible: 10,
  media: 19,
  folder: 14,
  kb: 5,
  image: 7,
  shots: 20,
  audio: 14,
  exports: 10,
  agent: 15,
  dl: 9,
  pager: 3,
  jobs: 28,
  host: 7,
  status: 7,
  history: 15,
  costs: 12,
};

// Every key of the text tables, grouped by prefix as the product lists them.
const KEYS = [
  'app.tagline, app.name',
  'side.collapse, side.expand',
  'about.title, about.version, about.text, about.editor, about.site, about.studioSite, about.mail, about.rights',
  'theme.toggle, theme.light, theme.dark',
  'explorer.title, explorer.expand, explorer.collapse',
  'nav.spaces, nav.dashboard, nav.projects, nav.models, nav.jobs, nav.settings',
  'project.gone, project.renderLang, project.renderAll',
  'kpi.projects, kpi.exports, kpi.documents, kpi.media, kpi.shots, kpi.approved, kpi.duration, kpi.never, kpi.languages, kpi.mediaN',
  'tab.bible, tab.overview, tab.media, tab.knowledge, tab.shots, tab.audio, tab.montage, tab.exports, tab.assistant',
  'ov.storyboard, ov.shotsN, ov.editShots, ov.noShots, ov.noScene, ov.shot, ov.takes, ov.deliverables, ov.exportsN, ov.allExports, ov.noExports, ov.allLangs, ov.edit, ov.noStyle, ov.clips, ov.activity, ov.noActivity, ov.subprojects, ov.projectsN, ov.noSub, ov.cardStats, ov.kbNote',
  'projects.loose, projects.title, projects.new, projects.newSpace, projects.empty, projects.name, projects.description, projects.kind, projects.kind.espace, projects.kind.projet, projects.parent, projects.noParent, projects.template, projects.campaigns, projects.updated, projects.restore, projects.nameTooLong',
  'montage.languages, montage.viewLang, montage.langHelp, montage.clipLang, montage.allLangs, montage.altFor, montage.altPick, montage.video, montage.audio, montage.preview, montage.final, montage.total, montage.empty, montage.addFile, montage.ducking, montage.loudness, montage.format, montage.clip, montage.trim, montage.at, montage.length, montage.volume, montage.fadeIn, montage.fadeOut, montage.remove, montage.play, montage.pause, montage.saved, montage.lastPreview, montage.subtitles, montage.subtitle, montage.subtitleHelp, montage.noSubtitles, montage.burnSubtitles',
  'settings.agent.claudeCode, settings.claudeCodeNote, settings.mcpTitle, settings.mcpNote, settings.general, settings.language, settings.modelsRoot, settings.projectsRoot, settings.renderMemory, settings.renderMemoryHelp, settings.keys, settings.keySet, settings.keyMissing, settings.keyNew, settings.key.elevenlabs, settings.key.openai, settings.key.replicate, settings.key.anthropic, settings.key.agent-openai, settings.cloud, settings.openaiModel, settings.replicateVideo, settings.replicateImage, settings.voice, settings.ttsModel, settings.agent, settings.agentProvider, settings.agent.local, settings.agent.anthropic, settings.agent.openai, settings.agentModel, settings.agentLocal, settings.agentBase, settings.claudeNote, settings.share, settings.sshHost, settings.remoteDir, settings.publicUrl, settings.backups, settings.backupAdd, settings.backupType, settings.backupName, settings.backup.s3, settings.backup.drive, settings.backup.onedrive, settings.backup.dropbox, settings.backup.webdav, settings.backup.sftp, settings.backup.remote, settings.endpoint, settings.region, settings.accessKey, settings.secretKey, settings.user, settings.bucket, settings.path, settings.remote, settings.host, settings.connect, settings.connected, settings.notConnected, settings.rcloneNeeded, settings.restoreList, settings.restore, settings.hosts, settings.hostsNote, settings.comfyLocal, settings.hostAddComfy, settings.hostAddModel, settings.hostKind.comfyui, settings.hostKind.model, settings.hostName, settings.hostEnabled, settings.hostUrl, settings.hostCa, settings.hostToken, settings.hostTokenNew, settings.hostTokenSet, settings.hostTokenMissing, settings.agentRunsOn, settings.agentThisMachine, settings.agentHostModel, settings.agentHostFirst, settings.agentHostRead, settings.budget, settings.budgetHint, settings.currency, settings.capProject, settings.capEspace, settings.capTurn, settings.priceEngine, settings.priceModel, settings.priceUnit, settings.price, settings.anyModel, settings.pricesRead, settings.unit.image, settings.unit.second, settings.unit.character, settings.unit.token-in, settings.unit.token-out, settings.unit.token-cached',
  'common.save, common.saved, common.cancel, common.create, common.delete, common.add, common.close, common.loading, common.none, common.search, common.reveal, common.open, common.more, common.yes, common.no, common.seconds, common.default, common.error, common.download, common.unsaved, common.discard, common.bound, common.boundEven',
  'dash.resources, dash.chip, dash.cpu, dash.gpu, dash.memory, dash.disk, dash.services, dash.free, dash.start, dash.stop, dash.running, dash.starting, dash.stopped, dash.recent, dash.noJobs, dash.ffmpegMissing, dash.hw, dash.allJobs, dash.hosts, dash.test',
  'host.online, host.busy, host.offline, host.unknown, host.off, host.testing, host.models',
  'service.comfyui, service.assistant',
  'models.title, models.intro, models.installed, models.missing, models.install, models.installing, models.license, models.deps, models.defaults, models.kind.tool, models.kind.engine, models.kind.model',
  'action.image, action.video, action.music, action.voice, action.sfx',
  'engine.qwen-edit, engine.openai, engine.replicate, engine.wan5b, engine.wan-a14b, engine.ace-step, engine.elevenlabs, engine.voice-local',
  'template.publicite, template.tutoriel, template.formation, template.serie, template.libre',
  'bible.style, bible.negative, bible.physics, bible.characters, bible.sets, bible.addCharacter, bible.addSet, bible.refs, bible.pickRef, bible.inherited',
  'media.folder, media.all, media.drop, media.browse, media.uploading, media.role, media.role.none, media.role.inspiration, media.role.modele, media.archive, media.note, media.count, media.empty, media.useAsStart, media.frames, media.kind.image, media.kind.video, media.kind.audio, media.kind.document',
  'folder.references/personnages, folder.references/decors, folder.references/styles, folder.references/videos, folder.images-depart, folder.plans, folder.archives, folder.audio/voix, folder.audio/musique, folder.audio/bruitages, folder.montage, folder.exports, folder.controle, folder.connaissances',
  'kb.intro, kb.search, kb.results, kb.noResult, kb.pdf',
  'image.title, image.prompt, image.refs, image.engine, image.fast, image.name, image.generate',
  'shots.add, shots.empty, shots.scene, shots.name, shots.duration, shots.prompt, shots.start, shots.engine, shots.seed, shots.generate, shots.takes, shots.select, shots.selected, shots.approved, shots.lastFrame, shots.contact, shots.toTimeline, shots.delete, shots.up, shots.down',
  'audio.kind, audio.kind.music, audio.kind.voice, audio.kind.sfx, audio.prompt.music, audio.prompt.voice, audio.prompt.sfx, audio.lyrics, audio.seconds, audio.generate, audio.library, audio.addToMontage, audio.voiceId, audio.voiceIdNeeded',
  'exports.title, exports.share, exports.shares, exports.copy, exports.copied, exports.backup, exports.backupTo, exports.noBackup, exports.backups, exports.empty',
  'agent.placeholder, agent.send, agent.stop, agent.reset, agent.thinking, agent.notReady, agent.approve, agent.refuse, agent.approval, agent.approved, agent.refused, agent.failed, agent.provider, agent.tool, agent.older',
  'dl.title, dl.failed, dl.paused, dl.waiting, dl.log, dl.pause, dl.resume, dl.retry, dl.dismiss',
  'pager.range, pager.prev, pager.next',
  'jobs.status, jobs.type, jobs.allStatus, jobs.allTypes, jobs.st.active, jobs.st.done, jobs.st.failed, jobs.st.cancelled, jobs.st.interrupted, jobs.ty.render, jobs.ty.preview, jobs.ty.video, jobs.ty.image, jobs.ty.music, jobs.ty.voice, jobs.ty.sfx, jobs.ty.frames, jobs.ty.contact, jobs.ty.install, jobs.ty.share, jobs.ty.backup, jobs.ty.restore, jobs.title, jobs.cancel, jobs.log, jobs.empty, jobs.host, jobs.estimate',
  'costs.month, costs.csv, costs.noCap, costs.calls, costs.estimate, costs.remaining, costs.overCap, costs.exceeded, costs.exceededTurn, costs.turnReached, costs.cap.project, costs.cap.espace',
  'status.queued, status.running, status.done, status.failed, status.paused, status.cancelled, status.interrupted',
  'history.undoWhat, history.redoWhat, history.nothingUndo, history.nothingRedo, history.title, history.empty, history.current, history.undone, history.restore, history.changesN, history.actor.interface, history.actor.assistant, history.actor.mcp, history.actor.job, history.actor.studio',
].flatMap((group) => group.split(', '));

// Texts fixed word for word (French, English); the err.* keys are the error codes' sentences.
const FIXED: [string, string, string][] = [
  ['app.name', 'Orvalis', 'Orvalis'],
  ['app.tagline', 'Studio vidéo IA', 'AI video studio'],
  ['common.error', 'Erreur : {{msg}}', 'Error: {{msg}}'],
  [
    'err.COMPONENT_MISSING',
    'Composant manquant : {{arg}}. Installez-le depuis « Modèles et outils ».',
    'Missing component: {{arg}}. Install it from “Models and tools”.',
  ],
  ['err.API_KEY_MISSING', 'Clé manquante : {{arg}} (Réglages).', 'Missing key: {{arg}} (Settings).'],
  ['err.AGENT_BUSY', "L'assistant travaille déjà.", 'The assistant is already working.'],
  ['err.TIMELINE_EMPTY', 'La timeline est vide.', 'The timeline is empty.'],
  [
    'err.SHARE_NOT_CONFIGURED',
    'Configurez le serveur de partage dans les Réglages.',
    'Configure the sharing server in Settings.',
  ],
  [
    'err.BACKUP_SECRET_MISSING',
    'Saisissez la clé secrète de cette destination.',
    'Enter the secret key of this destination.',
  ],
  ['err.BACKUP_NOT_CONNECTED', "Connectez d'abord ce drive.", 'Connect this drive first.'],
  ['err.DESKTOP_ONLY', "Disponible dans l'application de bureau seulement.", 'Available in the desktop app only.'],
  ['err.LINK_REFUSED', 'Lien refusé.', 'Link refused.'],
  ['err.FILE_TYPE_REFUSED', 'Type de fichier refusé : {{arg}}', 'File type refused: {{arg}}'],
  ['project.gone', "Ce projet n'existe plus.", 'This project no longer exists.'],
  [
    'agent.placeholder',
    'Décrivez ce que vous voulez : « découpe ce script en 12 plans », « fais la voix off du plan 3 »…',
    'Describe what you want: “break this script into 12 shots”, “make the voice-over of shot 3”…',
  ],
  [
    'settings.mcpNote',
    "Dans un terminal, ajoutez le studio comme serveur MCP ; Claude Code pourra alors lister vos projets, écrire les plans, lancer les rendus et suivre les tâches. Les actions payantes attendent votre accord dans l'onglet Assistant.",
    'In a terminal, add the studio as an MCP server; Claude Code can then list your projects, write shots, start renders and follow jobs. Costly actions wait for your approval in the Assistant tab.',
  ],
  [
    'montage.langHelp',
    "Une seule timeline : les éléments marqués d'une langue ne sont joués que dans cette langue ; un plan peut avoir un remplacement par langue (écran d'application traduit).",
    'One timeline: items tagged with a language only play in that language; a clip can have a replacement per language (translated app screen).',
  ],
  [
    'models.intro',
    "Détectés dans {{root}}. Chaque installation affiche sa progression ; rien ne s'installe sans votre clic.",
    'Detected in {{root}}. Each install shows its progress; nothing installs without your click.',
  ],
];

// A plural form {{n:one|other}} names its number as a placeholder does.
const placeholders = (s: string) => [...s.matchAll(/\{\{(\w+)(?::[^{}]*)?\}\}/g)].map((m) => m[1]).sort();

describe('text tables', () => {
  it('hold the same 436 keys in French and English', () => {
    const frKeys = Object.keys(fr);
    const enKeys = Object.keys(en);
    expect(frKeys).toHaveLength(491);
    expect(new Set(frKeys).size).toBe(491);
    expect([...enKeys].sort()).toEqual([...frKeys].sort());
  });

  it('hold exactly the listed keys', () => {
    expect(KEYS).toHaveLength(491);
    expect(Object.keys(fr).sort()).toEqual([...KEYS].sort());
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
    expect(translate('fr', key)).toBe(frText);
    expect(translate('en', key)).toBe(enText);
  });
});

describe('translate', () => {
  it('substitutes placeholders and keeps unknown ones visible', () => {
    expect(translate('fr', 'err.API_KEY_MISSING', { arg: 'openai' })).toBe('Clé manquante : openai (Réglages).');
    expect(translate('en', 'models.intro', { root: '/m' })).toMatch(/^Detected in \/m\. /);
    expect(fill('{{a}}-{{b}}-{{a}}', { a: 1 })).toBe('1-{{b}}-1');
  });

  // French counts 0 and 1 as singular, English 1 alone.
  it.each<['fr' | 'en', string, number, string]>([
    ['fr', 'ov.takes', 0, '0 prise'],
    ['fr', 'ov.takes', 1, '1 prise'],
    ['fr', 'ov.takes', 2, '2 prises'],
    ['en', 'ov.takes', 0, '0 takes'],
    ['en', 'ov.takes', 1, '1 take'],
    ['en', 'ov.takes', 3, '3 takes'],
    ['en', 'media.count', 1, '1 file'],
    ['fr', 'ov.projectsN', 1, '1 projet'],
  ])('%s %s with n = %d is "%s"', (lang, key, n, want) => {
    expect(translate(lang, key, { n })).toBe(want);
  });

  it('chooses each plural form by its own number and leaves a form without one visible', () => {
    expect(translate('en', 'ov.cardStats', { shots: 1, exports: 2 })).toBe('1 shot · 2 exports');
    expect(translate('fr', 'ov.cardStats', { shots: 3, exports: 1 })).toBe('3 plans · 1 export');
    expect(pluralize('{{n}} {{n:a|b}}', {}, 'en')).toBe('{{n}} {{n:a|b}}');
    expect(pluralize('{{n:a|b}}', { n: 'x' }, 'en')).toBe('{{n:a|b}}');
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
