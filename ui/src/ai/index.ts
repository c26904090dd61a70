// AI suggestions: the terminal's completion of a typed line or question, and
// the snippet editor's script from a description; secrets are cut out of
// whatever leaves for the model.
export {
  AI_CACHE_MAX,
  AI_PAUSE_UNAVAILABLE_MS,
  aiAccountAllowed,
  aiLineOffered,
  aiPause,
  buildAsk,
  pausesAi,
  readAiAnswer,
  screenAbove,
  type AiAnswer,
  type AiSuggestion,
} from './ai_suggest';
export { SnippetAi } from './SnippetAi';
