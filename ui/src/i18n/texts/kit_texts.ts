// Shared texts of the kit and the look settings, and the tips.
export const kitTextsEn = {
  'common.save': 'Save',
  'common.cancel': 'Cancel',
  'common.delete': 'Delete',
  'common.edit': 'Edit',
  'common.close': 'Close',
  'common.create': 'Create',
  'common.copied': 'Copied',
  'common.rename': 'Rename',
  'common.optional': 'optional',
  'common.retry': 'Retry',
  'common.continue': 'Continue',
  'common.connect': 'Connect',
  'password.show': 'Show the password',
  'password.hide': 'Hide the password',
  'accent.orange': 'Orange',
  'accent.blue': 'Blue',
  'accent.violet': 'Violet',
  'accent.green': 'Green',
  'accent.teal': 'Teal',
  'accent.pink': 'Pink',
  'accent.amber': 'Amber',
  'accent.graphite': 'Graphite',
  'tip.ok': 'Got it',
  'tip.off': 'Turn all tips off',
  'tip.off_hint': 'No more tips anywhere. They can be turned back on in Settings',
  'tip.hosts.title': 'Getting around your hosts',
  'tip.hosts.text':
    'Double-click a host to connect. Right-click it for more: edit, duplicate, pin to the top. Drag a host onto a group to move it there. {newHost} adds a host, {newTab} opens a new tab.',
  'tip.keychain.title': 'Signing in without a password',
  'tip.keychain.text':
    'Create a key, then press Install on servers: Kelvo adds it to the hosts you pick and checks each one. From then on they let you in with the key, no password needed.',
  'tip.snippets.title': 'Commands you never retype',
  'tip.snippets.text':
    'Run on hosts starts a snippet on several hosts at once, each in its own terminal. In a terminal, the snippets button puts one on the line or runs it. Commands you repeat often show up at the bottom, ready to save.',
  'tip.forwards.title': 'How to use Port forwarding',
  'tip.forwards.text':
    'Press Open, and programs on this Mac reach the service at localhost and its port: point a database app or the browser there. Forwards marked auto open by themselves with every connection.',
  'tip.files.title': 'Files on both sides',
  'tip.files.text':
    'This Mac is on the left, the server on the right. Drag files from one side to the other, or press F5. Double-click a file on the server to edit it right here. Esc takes you back to the terminal.',
  'tip.terminal.title': 'The terminal helps as you type',
  'tip.terminal.text':
    "Start typing and suggestions appear, the first one in grey on the line: Tab or → inserts it, ↓ goes into the list to pick another. ↑ is the shell's history, as always. A request in plain words turns into a command with AI. Up top: the folder opens this server's files ({files}), the next button Snippets ({snippets}), and the cable Port forwarding. {find} searches the output.",
} as const;

export const kitTextsRu: Record<keyof typeof kitTextsEn, string> = {
  'common.save': 'Сохранить',
  'common.cancel': 'Отмена',
  'common.delete': 'Удалить',
  'common.edit': 'Изменить',
  'common.close': 'Закрыть',
  'common.create': 'Создать',
  'common.copied': 'Скопировано',
  'common.rename': 'Переименовать',
  'common.optional': 'необязательно',
  'common.retry': 'Повторить',
  'common.continue': 'Продолжить',
  'common.connect': 'Подключиться',
  'password.show': 'Показать пароль',
  'password.hide': 'Скрыть пароль',
  'accent.orange': 'Оранжевый',
  'accent.blue': 'Синий',
  'accent.violet': 'Фиолетовый',
  'accent.green': 'Зелёный',
  'accent.teal': 'Бирюзовый',
  'accent.pink': 'Розовый',
  'accent.amber': 'Янтарный',
  'accent.graphite': 'Графитовый',
  'tip.ok': 'Понятно',
  'tip.off': 'Отключить все подсказки',
  'tip.off_hint': 'Подсказок больше не будет нигде. Их можно снова включить в настройках',
  'tip.hosts.title': 'Как работать с хостами',
  'tip.hosts.text':
    'Двойной щелчок по хосту подключает к нему. Правый щелчок открывает остальное: изменить, дублировать, закрепить сверху. Перетащите хост на группу, чтобы переместить его туда. {newHost} добавляет хост, {newTab} открывает новую вкладку.',
  'tip.keychain.title': 'Вход без пароля',
  'tip.keychain.text':
    'Создайте ключ и нажмите «Установить на серверы»: Kelvo добавит его на выбранные хосты и проверит каждый. После этого они будут пускать вас по ключу, без пароля.',
  'tip.snippets.title': 'Команды, которые не нужно набирать заново',
  'tip.snippets.text':
    '«Запустить на хостах» запускает сниппет сразу на нескольких хостах, каждый в своём терминале. В терминале кнопка сниппетов вставляет сниппет в строку или запускает его. Команды, которые вы часто повторяете, появляются внизу, их можно сохранить.',
  'tip.forwards.title': 'Как пользоваться пробросом портов',
  'tip.forwards.text':
    'Нажмите «Открыть», и программы на этом Mac достанут сервис по адресу localhost и его порту: направьте туда приложение для баз данных или браузер. Пробросы с пометкой «авто» открываются сами при каждом подключении.',
  'tip.files.title': 'Файлы с обеих сторон',
  'tip.files.text':
    'Слева этот Mac, справа сервер. Перетаскивайте файлы с одной стороны на другую или нажмите F5. Двойной щелчок по файлу на сервере открывает его для правки прямо здесь. Esc возвращает в терминал.',
  'tip.terminal.title': 'Терминал помогает набирать',
  'tip.terminal.text':
    'Начните печатать, и появятся подсказки, первая — серым в строке: Tab или → вставляет её, ↓ переходит в список, чтобы выбрать другую. ↑ — история оболочки, как обычно. Просьба обычными словами превращается в команду с помощью AI. Наверху: папка открывает файлы этого сервера ({files}), следующая кнопка — сниппеты ({snippets}), кабель — проброс портов. {find} ищет в выводе.',
};
