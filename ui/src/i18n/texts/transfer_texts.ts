// The file manager's transfer list, its overwrite question and its totals.
export const transferTextsEn = {
  'files.overwrite.title': 'Replace “{name}”?',
  'files.overwrite.text':
    'An item with this name already exists in the destination. Replacing a folder merges it: files with the same names are replaced, the rest stay.',
  'files.overwrite.action': 'Replace',
  'files.overwrite.all': 'Replace all',
  'files.overwrite.skip': 'Skip',
  'files.overwrite.skip_all': 'Skip all',
  'files.uploaded': 'Uploaded to the server: {n} item|Uploaded to the server: {n} items',
  'files.downloaded': 'Copied to this Mac: {n} item|Copied to this Mac: {n} items',
  'files.skipped': 'Not copied: {n} link or special file|Not copied: {n} links and special files',
  'files.transfer.waiting': 'waiting',
  'files.transfer.cancel': 'Cancel transfer',
  'files.interrupted.title': 'Transfers did not finish',
  'files.interrupted.text':
    'Kelvo ended while these transfers were running, so they did not arrive. An existing file under the name shown was kept as it was; what each transfer left is named below.',
  'files.interrupted.upload': 'Upload to {host}',
  'files.interrupted.download': 'Download from {host} to this Mac',
  'files.interrupted.from': 'from {path}',
  'files.interrupted.server': 'the server',
  'files.interrupted.closed': 'Did not finish: Kelvo was closed',
  'files.interrupted.temporary': 'Left on the server: {path} (an unfinished copy; it can be deleted)',
  'files.interrupted.incomplete': 'May hold only part of the files: {path}',
  'files.interrupted.kept': 'Could not be removed from this computer: {path}',
  'files.interrupted.partial': 'Left on the server below {path}: unfinished copies named {pattern} (they can be deleted)',
  'files.interrupted.partial_kept': 'Could not be removed from this computer: unfinished copies named {pattern} below {path}',
  'files.interrupted.unsent': 'Edits that were never sent to the server are kept on this computer: {path}',
  'files.interrupted.held':
    'The file above was being written in place and may be cut. Its whole new version is on the server: {path}',
  'files.interrupted.rest':
    'The rest of the new files are on the server in {path}: the upload stopped while it moved them into place',
};

export const transferTextsRu: Record<keyof typeof transferTextsEn, string> = {
  'files.overwrite.title': 'Заменить «{name}»?',
  'files.overwrite.text':
    'В месте назначения уже есть объект с таким именем. Замена папки объединяет их: файлы с теми же именами заменяются, остальные остаются.',
  'files.overwrite.action': 'Заменить',
  'files.overwrite.all': 'Заменить все',
  'files.overwrite.skip': 'Пропустить',
  'files.overwrite.skip_all': 'Пропустить все',
  'files.uploaded': 'Загружено на сервер: {n} объект|Загружено на сервер: {n} объекта|Загружено на сервер: {n} объектов',
  'files.downloaded':
    'Скопировано на этот Mac: {n} объект|Скопировано на этот Mac: {n} объекта|Скопировано на этот Mac: {n} объектов',
  'files.skipped':
    'Не скопировано: {n} ссылка или особый файл|Не скопировано: {n} ссылки или особых файла|Не скопировано: {n} ссылок и особых файлов',
  'files.transfer.waiting': 'ожидает',
  'files.transfer.cancel': 'Отменить передачу',
  'files.interrupted.title': 'Передачи не завершились',
  'files.interrupted.text':
    'Kelvo завершился, пока шли эти передачи, поэтому они не дошли. Файл, уже бывший под показанным именем, остался прежним; что оставила каждая передача, указано ниже.',
  'files.interrupted.upload': 'Загрузка на {host}',
  'files.interrupted.download': 'Загрузка с {host} на этот Mac',
  'files.interrupted.from': 'из {path}',
  'files.interrupted.server': 'сервер',
  'files.interrupted.closed': 'Не завершена: Kelvo был закрыт',
  'files.interrupted.temporary': 'Осталось на сервере: {path} (незаконченная копия, её можно удалить)',
  'files.interrupted.incomplete': 'Может содержать только часть файлов: {path}',
  'files.interrupted.kept': 'Не удалось удалить с этого компьютера: {path}',
  'files.interrupted.partial': 'Осталось на сервере в {path}: незаконченные копии с именами {pattern} (их можно удалить)',
  'files.interrupted.partial_kept': 'Не удалось удалить с этого компьютера: незаконченные копии с именами {pattern} в {path}',
  'files.interrupted.unsent': 'Изменения, так и не отправленные на сервер, сохранены на этом компьютере: {path}',
  'files.interrupted.held':
    'Файл выше записывался на месте и может быть обрезан. Его полная новая версия лежит на сервере: {path}',
  'files.interrupted.rest': 'Остальные новые файлы лежат на сервере в {path}: загрузка остановилась, пока переносила их на место',
};
