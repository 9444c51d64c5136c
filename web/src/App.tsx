import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from './api';
import { onProjectsChanged } from './changes';
import { Dialog, Sheet } from './components/Overlay';
import { NoticeLine } from './components/NoticeLine';
import { Sidebar } from './components/Sidebar';
import { currentLang, onLangChange } from './i18n';
import { I18nContext, i18nFor } from './i18n/context';
import { navOfPath, navPath, sameNav, shellRequest, type Nav, type Overlay } from './nav';
import { drafts } from './project/drafts';
import { MainPage } from './pages/Pages';
import { About } from './screens/About';
import { Models } from './screens/Models';
import { SettingsForm } from './screens/Settings';
import { usePoll } from './poll';
import { readStore, writeStore } from './storage';
import { loadTheme, saveTheme, type Theme } from './theme';

export const ESPACES_INTERVAL = 15000;

type Overlays = Record<Overlay, boolean>;
const closed: Overlays = { about: false, settings: false, models: false };

export function App() {
  const [lang, setLangState] = useState(currentLang);
  useEffect(() => onLangChange(setLangState), []);
  const i18n = useMemo(() => i18nFor(lang), [lang]);
  const { t } = i18n;

  const [theme, setTheme] = useState<Theme>(loadTheme);
  const toggleTheme = () => {
    const next = theme === 'dark' ? 'light' : 'dark';
    saveTheme(next);
    setTheme(next);
  };

  const [mini, setMiniState] = useState(() => readStore('sidebar') === 'mini');
  const setMini = (m: boolean) => {
    writeStore('sidebar', m ? 'mini' : 'full');
    setMiniState(m);
  };

  const [overlays, setOverlays] = useState<Overlays>(closed);
  const open = useCallback((o: Overlay) => setOverlays((cur) => ({ ...cur, [o]: true })), []);
  const close = useCallback((o: Overlay) => setOverlays((cur) => ({ ...cur, [o]: false })), []);

  const espaces = usePoll(
    async () => (await api.projectsPage({ kind: 'espace', limit: 50 })).items.filter((p) => p.kind === 'espace'),
    ESPACES_INTERVAL,
    [],
  );

  useEffect(() => onProjectsChanged(espaces.reload), []);

  // Every place has its address: a reload comes back to it, Back and Forward move between places.
  const [nav, setNav] = useState<Nav>(() => navOfPath(location.pathname));
  const navRef = useRef(nav);
  navRef.current = nav;
  const navigate = useCallback((next: Nav) => {
    // A project page may have created, renamed or moved an espace.
    if (navRef.current.page === 'project') espaces.reload();
    if (sameNav(navRef.current, next)) return;
    history.pushState(null, '', navPath(next));
    setNav(next);
  }, []);
  useLayoutEffect(() => {
    if (location.pathname !== navPath(nav)) history.replaceState(null, '', navPath(nav));
    const onPop = () => setNav(navOfPath(location.pathname));
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  // Drafts live in this page only: leaving or reloading it with unsaved work asks first.
  useLayoutEffect(() => {
    const onLeave = (e: BeforeUnloadEvent) => {
      if (drafts.size === 0) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onLeave);
    return () => window.removeEventListener('beforeunload', onLeave);
  }, []);

  // Menu items of the desktop window arrive as "studio:nav" events; in a plain browser none come.
  // The window listeners are in place as soon as the frame is drawn (a layout effect, not a later
  // one), so a menu choice or a key press right after loading is never lost.
  useLayoutEffect(() => {
    const onShell = (e: Event) => {
      const req = shellRequest((e as CustomEvent<unknown>).detail);
      if (!req) return;
      if ('overlay' in req) open(req.overlay);
      else navigate(req.nav);
    };
    window.addEventListener('studio:nav', onShell);
    return () => window.removeEventListener('studio:nav', onShell);
  }, []);

  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        setOverlays((cur) => (cur.about || cur.settings || cur.models ? closed : cur));
      } else if (e.key === ',' && (e.metaKey || e.ctrlKey) && !e.altKey) {
        e.preventDefault();
        open('settings');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <I18nContext.Provider value={i18n}>
      <div class={mini ? 'shell mini' : 'shell'}>
        <Sidebar
          nav={nav}
          navigate={navigate}
          mini={mini}
          setMini={setMini}
          espaces={espaces.data ?? []}
          theme={theme}
          toggleTheme={toggleTheme}
          open={open}
        />
        <main class="main">
          <MainPage key={`${nav.page}:${nav.id ?? ''}`} nav={nav} navigate={navigate} />
        </main>
      </div>
      {overlays.settings && (
        <Sheet name="settings" title={t('nav.settings')} onClose={() => close('settings')}>
          <SettingsForm />
        </Sheet>
      )}
      {overlays.models && (
        <Sheet name="models" title={t('models.title')} onClose={() => close('models')}>
          <Models />
        </Sheet>
      )}
      {overlays.about && (
        <Dialog name="about" title={t('about.title')} onClose={() => close('about')}>
          <About />
        </Dialog>
      )}
      <NoticeLine />
    </I18nContext.Provider>
  );
}
