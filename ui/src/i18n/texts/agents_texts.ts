// The agents bridge: the robot panel of a terminal tab, its mark, and the
// agents section of the settings.
export const agentsTextsEn = {
  'agents.button': 'Agents',
  'agents.title': 'Agents',
  'agents.access': 'This tab',
  'agents.access.off': 'Closed',
  'agents.access.read': 'Read',
  'agents.access.control': 'Read and type',
  'agents.access.off.hint': 'Agents do not see this tab. Open it to them to let them work here:',
  'agents.access.off.read': 'they see what the terminal shows, but type nothing.',
  'agents.access.off.control':
    'they also run commands as you. Everything they type shows here, and you can close the tab again at any moment.',
  'agents.access.off.first': 'First connect the agent itself, once.',
  'agents.access.read.hint': 'Agents see what the terminal shows, but type nothing.',
  'agents.warn': 'Agents run commands here as you. Everything they type shows here.',
  'agents.on.read': 'Agents can read this terminal',
  'agents.on.control': 'Agents can read and type into this terminal',
  'agents.connected': 'Connected agents',
  'agents.none': 'None yet. An agent connects as it starts.',
  'agents.sessions': '{n} chat or session connected|{n} chats or sessions connected',
  'agents.how': 'How to connect an agent',
  'agents.settings': 'Agent settings',
  'agents.copy': 'Copy',
  'agents.copied': 'Copied',
  'settings.agents': 'Agents (Claude Code, Codex)',
  'settings.agents.enable': 'Let agents into terminals',
  'settings.agents.hint':
    'Claude Code, Codex and other AI agents that speak MCP can then work in Kelvo terminals, reading the output and running commands, but only in the tabs you open to them. While this is off, Kelvo does not listen for agents at all.',
  'settings.agents.hint.on':
    'Kelvo is waiting for agents on this computer. They see only the tabs you open to them with the robot button.',
  'settings.agents.step1': 'Connect the agent to Kelvo',
  'settings.agents.step1.claude': "Run this command once in a terminal; Kelvo's own local terminal will do.",
  'settings.agents.step1.codex': "Run this command once in a terminal; Kelvo's own local terminal will do.",
  'settings.agents.step1.other':
    "For Cursor, Claude Desktop, Windsurf and others: add Kelvo to the agent's MCP servers, in its settings.",
  'settings.agents.step1.after': 'Then restart the agent. kelvo shows in the list of its MCP servers (the /mcp command).',
  'settings.agents.step1.other.after': 'Then restart the agent.',
  'settings.agents.other': 'Other',
  'settings.agents.step2': 'Open a tab to the agent',
  'settings.agents.step2.text.before': 'In a terminal, click the button',
  'settings.agents.step2.text.after':
    'at the top right of the window and choose Read, for the agent only to look, or Read and type, for it to run commands. The tab then carries the same robot, which blinks while the agent works.',
  'settings.agents.step3': 'Ask the agent',
  'settings.agents.step3.text':
    'Tell the agent what to do and mention Kelvo: it finds the tabs open to it by itself. For example:',
  'settings.agents.step3.example': "Look in the Kelvo terminal at why nginx won't start, and fix it",
  'settings.agents.note':
    "Kelvo has to be open while the agent works. A tab's access ends when it closes, when you choose Closed, or when agents are turned off here. If you move Kelvo to another folder, connect the agent again.",
};

export const agentsTextsRu: Record<keyof typeof agentsTextsEn, string> = {
  'agents.button': 'Агенты',
  'agents.title': 'Агенты',
  'agents.access': 'Эта вкладка',
  'agents.access.off': 'Закрыта',
  'agents.access.read': 'Чтение',
  'agents.access.control': 'Чтение и ввод',
  'agents.access.off.hint': 'Агенты не видят эту вкладку. Откройте её для них, чтобы они могли здесь работать:',
  'agents.access.off.read': 'они видят то, что показывает терминал, но ничего не вводят.',
  'agents.access.off.control':
    'они ещё и выполняют команды от вашего имени. Всё, что они вводят, видно здесь, и вкладку можно снова закрыть в любой момент.',
  'agents.access.off.first': 'Сначала один раз подключите самого агента.',
  'agents.access.read.hint': 'Агенты видят то, что показывает терминал, но ничего не вводят.',
  'agents.warn': 'Агенты выполняют здесь команды от вашего имени. Всё, что они вводят, видно здесь.',
  'agents.on.read': 'Агенты могут читать этот терминал',
  'agents.on.control': 'Агенты могут читать этот терминал и вводить в него',
  'agents.connected': 'Подключённые агенты',
  'agents.none': 'Пока никого. Агент подключается при своём запуске.',
  'agents.sessions': '{n} чат или сеанс подключён|{n} чата или сеанса подключено|{n} чатов или сеансов подключено',
  'agents.how': 'Как подключить агента',
  'agents.settings': 'Настройки агентов',
  'agents.copy': 'Копировать',
  'agents.copied': 'Скопировано',
  'settings.agents': 'Агенты (Claude Code, Codex)',
  'settings.agents.enable': 'Пускать агентов в терминалы',
  'settings.agents.hint':
    'Claude Code, Codex и другие ИИ-агенты, понимающие MCP, смогут работать в терминалах Kelvo: читать вывод и выполнять команды, но только во вкладках, которые вы для них откроете. Пока это выключено, Kelvo вовсе не ждёт агентов.',
  'settings.agents.hint.on':
    'Kelvo ждёт агентов на этом компьютере. Они видят только вкладки, открытые для них кнопкой с роботом.',
  'settings.agents.step1': 'Подключите агента к Kelvo',
  'settings.agents.step1.claude': 'Выполните эту команду один раз в терминале; подойдёт и локальный терминал Kelvo.',
  'settings.agents.step1.codex': 'Выполните эту команду один раз в терминале; подойдёт и локальный терминал Kelvo.',
  'settings.agents.step1.other':
    'Для Cursor, Claude Desktop, Windsurf и других: добавьте Kelvo в MCP-серверы агента, в его настройках.',
  'settings.agents.step1.after': 'Затем перезапустите агента. kelvo появится в списке его MCP-серверов (команда /mcp).',
  'settings.agents.step1.other.after': 'Затем перезапустите агента.',
  'settings.agents.other': 'Другой',
  'settings.agents.step2': 'Откройте вкладку агенту',
  'settings.agents.step2.text.before': 'В терминале нажмите кнопку',
  'settings.agents.step2.text.after':
    'справа вверху окна и выберите «Чтение», чтобы агент только смотрел, или «Чтение и ввод», чтобы он выполнял команды. На вкладке появится тот же робот; он мигает, пока агент работает.',
  'settings.agents.step3': 'Попросите агента',
  'settings.agents.step3.text': 'Скажите агенту, что сделать, и упомяните Kelvo: открытые ему вкладки он найдёт сам. Например:',
  'settings.agents.step3.example': 'Посмотри в терминале Kelvo, почему не запускается nginx, и исправь',
  'settings.agents.note':
    'Пока агент работает, Kelvo должен быть открыт. Доступ вкладки заканчивается, когда она закрывается, когда вы выбираете «Закрыта» или когда агенты здесь выключены. Если переместите Kelvo в другую папку, подключите агента заново.',
};
