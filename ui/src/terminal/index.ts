// The terminal tabs: registry, controller and views.
import './features';
export {
  LOCAL_HOST_ID,
  allSessions,
  applySettingsToTerminals,
  closeEditorOfTab,
  closeTab,
  createTab,
  disposeTab,
  followHostTitles,
  openHostTab,
  openLocalTab,
  renameTab,
  resetRegistryForTests,
  sessionOf,
  terminalWidget,
  watchTabTitles,
} from './registry';
export type { TerminalSession } from './session';
export { terminalOptions } from './options';
export { parseEvent } from './events';
export { tabOps, type OpenHostOptions, type TabOps } from './tab_ops';
export {
  registerTerminalContribution,
  type TabController,
  type TabFeature,
  type TabSession,
  type TabViewProps,
  type TerminalContribution,
} from './contributions';
export { SnippetsSidePanel } from './snippets/SnippetsSidePanel';
export { TabForwardsPopover } from './forwards/TabForwardsPopover';
export {
  startForward,
  stopForward,
  pollForwardStatus,
  checkLocalPort,
  useForwardRuntime,
  type ForwardLive,
  type TabForwards,
} from './forwards/runtime';
export { useHostLoads } from './stats/stats';
export { useHostLoadPolling } from './stats/polling';
export { HostLoadTile, OnlineDot, StatsBar } from './stats/StatsViews';
export { ScriptLint } from './lint/ScriptLint';
export { lintScript } from './lint/lint';
export { findHighlights, type HighlightColors, type HighlightRules } from './highlight/find';
export { highlightPalette } from './highlight/palette';
export { useRecentHosts } from './highlight/recent';
export { PromptDialog } from './views/PromptDialog';
export { SuggestionKeys } from './suggest/SuggestionViews';
export { useSuggestions } from './suggest/suggester';
export { snippetMatches, groupSnippets, groupHosts, escapeClearsOrCloses } from './snippets/snippets';
export { editDistance, looksLikeCommand, fixLine } from './catalogue/matching';
export { fontReady } from './views/TerminalTabView';
export { pressedKeys, type TypedText } from './typed_text';
