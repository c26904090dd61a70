// Texts of the AI suggestions in the terminal and the snippet editor.
export const aiTextsEn = {
  'suggest.ai_ask': 'Turn the text into a command with AI',
  'suggest.ai_ask_command': 'Ask AI',
  'suggest.ai_nothing': 'AI has nothing to offer for this line',
  'suggest.ai_failed': 'AI did not answer. Try again a little later',
  'suggest.ai_limit': 'AI suggestions are used up until {time}',
  'snippet.ai': 'Write the command from the description with AI',
  'snippet.ai.off': 'AI needs an account with AI suggestions on',
  'snippet.ai.empty': 'Say in the description what the snippet should do',
  'snippet.ai.thinking': 'AI is writing…',
  'snippet.ai.use': 'Use',
  'snippet.ai.add': 'Add',
  'snippet.ai.note': 'Sent through the Kelvo cloud with passwords and tokens taken out; nothing is kept.',
};

export const aiTextsRu: Record<keyof typeof aiTextsEn, string> = {
  'suggest.ai_ask': 'Превратить текст в команду с помощью ИИ',
  'suggest.ai_ask_command': 'Спросить ИИ',
  'suggest.ai_nothing': 'ИИ нечего предложить для этой строки',
  'suggest.ai_failed': 'ИИ не ответил. Попробуйте чуть позже',
  'suggest.ai_limit': 'Подсказки ИИ исчерпаны до {time}',
  'snippet.ai': 'Написать команду по описанию с помощью ИИ',
  'snippet.ai.off': 'Для ИИ нужна учётная запись и включённые подсказки ИИ',
  'snippet.ai.empty': 'Опишите, что должен делать сниппет',
  'snippet.ai.thinking': 'ИИ пишет…',
  'snippet.ai.use': 'Взять',
  'snippet.ai.add': 'Добавить',
  'snippet.ai.note': 'Отправляется через облако Kelvo без паролей и токенов; ничего не сохраняется.',
};
