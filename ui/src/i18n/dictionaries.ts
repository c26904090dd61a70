import { errorTextsEn, errorTextsRu } from './error_texts';
import { adaptTextsForPlatform } from './platform_texts';
import { agentsTextsEn, agentsTextsRu } from './texts/agents_texts';
import { aiTextsEn, aiTextsRu } from './texts/ai_texts';
import { cloudTextsEn, cloudTextsRu } from './texts/cloud_texts';
import { filesTextsEn, filesTextsRu } from './texts/files_texts';
import { frameTextsEn, frameTextsRu } from './texts/frame_texts';
import { hostToolsTextsEn, hostToolsTextsRu } from './texts/host_tools_texts';
import { hostsTextsEn, hostsTextsRu } from './texts/hosts_texts';
import { keychainTextsEn, keychainTextsRu } from './texts/keychain_texts';
import { kitTextsEn, kitTextsRu } from './texts/kit_texts';
import { shareTextsEn, shareTextsRu } from './texts/share_texts';
import { shellTextsEn, shellTextsRu } from './texts/shell_texts';
import { snippetsTextsEn, snippetsTextsRu } from './texts/snippets_texts';
import { terminalTextsEn, terminalTextsRu } from './texts/terminal_texts';
import { transferTextsEn, transferTextsRu } from './texts/transfer_texts';
import { windowTextsEn, windowTextsRu } from './window_texts';

export type Locale = 'en' | 'ru';

// One flat map per language; both hold the same keys in the same order, and
// English is the fallback of Russian.
const en = {
  ...kitTextsEn,
  ...shellTextsEn,
  ...frameTextsEn,
  ...terminalTextsEn,
  ...agentsTextsEn,
  ...snippetsTextsEn,
  ...hostsTextsEn,
  ...keychainTextsEn,
  ...hostToolsTextsEn,
  ...filesTextsEn,
  ...cloudTextsEn,
  ...transferTextsEn,
  ...errorTextsEn,
  ...windowTextsEn,
  ...aiTextsEn,
  ...shareTextsEn,
};
export type TextKey = keyof typeof en;

const ru: Record<TextKey, string> = {
  ...kitTextsRu,
  ...shellTextsRu,
  ...frameTextsRu,
  ...terminalTextsRu,
  ...agentsTextsRu,
  ...snippetsTextsRu,
  ...hostsTextsRu,
  ...keychainTextsRu,
  ...hostToolsTextsRu,
  ...filesTextsRu,
  ...cloudTextsRu,
  ...transferTextsRu,
  ...errorTextsRu,
  ...windowTextsRu,
  ...aiTextsRu,
  ...shareTextsRu,
};

// The source texts as written, before the platform adaptation (for tests).
export const sourceTexts: Record<Locale, Readonly<Record<string, string>>> = { en: { ...en }, ru: { ...ru } };

export const dictionaries: Record<Locale, Record<string, string>> = { en: { ...en }, ru: { ...ru } };
adaptTextsForPlatform(dictionaries);
