import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { currentLang, translate, type Lang, type Translate } from './index';

export interface I18n {
  lang: Lang;
  t: Translate;
}

export function i18nFor(lang: Lang): I18n {
  return { lang, t: (key, vars) => translate(lang, key, vars) };
}

// Components read texts through the context, so a language switch redraws every one of them,
// memoised or not.
export const I18nContext = createContext<I18n>(i18nFor(currentLang()));

export function useI18n(): I18n {
  return useContext(I18nContext);
}
