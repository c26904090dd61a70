// The texts are written once, in the terms of one desktop system, and adapted
// at load to the one this build presents. The build presents itself as the
// Windows build, then reads right on Linux: "this computer" for "PC", the trash
// for the Recycle Bin, no disk-encryption or store advice that does not apply.

type Rule = readonly [RegExp, string];
type Overrides = Record<string, string>;

export const windowsTextOverrides: Record<'en' | 'ru', Overrides> = {
  en: {
    'update.ready.title': 'Kelvo {version} is downloaded',
    'update.ready.text':
      'It is installed when the app is closed, and takes over the next time it starts. You can also restart now.',
    'update.ready.toast': 'Kelvo {version} is downloaded and will be installed when the app is closed',
    'update.ready.hint': 'Kelvo {version} is downloaded. Restart to install it now.',
    'sec.disk.off':
      'Off. Whoever gets this PC or its disk can read the vault. Turn device encryption or BitLocker on in Settings → Privacy & security.',
    'sec.disk.unknown':
      'Kelvo does not check this on Windows. Look in Settings → Privacy & security → Device encryption, or at BitLocker in Control Panel: with it on, nothing on the disk can be read without your Windows password.',
    'settings.direct.hint.checking': 'Windows may ask whether to let Kelvo through the firewall. A direct connection needs that.',
    'settings.direct.hint.blocked':
      'This PC gave the app no address of its own, which usually means the firewall is not letting it onto the network. Shared sessions still work, through the sync server, with a little more delay. To allow it: Windows Security → Firewall & network protection → Allow an app through firewall → Kelvo.',
  },
  ru: {
    'update.ready.title': 'Kelvo {version} загружен',
    'update.ready.text':
      'Обновление установится, когда приложение будет закрыто, и заработает при следующем запуске. Можно и перезапустить сейчас.',
    'update.ready.toast': 'Kelvo {version} загружен и установится, когда приложение будет закрыто',
    'update.ready.hint': 'Kelvo {version} загружен. Перезапустите, чтобы установить сейчас.',
    'sec.disk.off':
      'Выключено. Кто получит этот ПК или его диск, сможет прочитать хранилище. Включите шифрование устройства или BitLocker в Параметрах → Конфиденциальность и защита.',
    'sec.disk.unknown':
      'В Windows Kelvo это не проверяет. Посмотрите в Параметрах → Конфиденциальность и защита → Шифрование устройства или BitLocker в Панели управления: когда оно включено, без пароля от Windows с диска ничего не прочитать.',
    'settings.direct.hint.checking':
      'Windows может спросить, пропускать ли Kelvo через брандмауэр. Для прямого соединения это нужно.',
    'settings.direct.hint.blocked':
      'Этот ПК не дал приложению собственного адреса: обычно это значит, что брандмауэр не пускает его в сеть. Общие сессии всё равно работают, через сервер синхронизации, с чуть большей задержкой. Чтобы разрешить: Безопасность Windows → Брандмауэр и защита сети → Разрешить работу с приложением через брандмауэр → Kelvo.',
  },
};

export const windowsTextRules: Record<'en' | 'ru', Rule[]> = {
  en: [
    [/ or in Time Machine/g, ''],
    [/\(FileVault\)/g, '(BitLocker)'],
    [/\bMac account\b/g, 'Windows account'],
    [/\bMac password\b/g, 'Windows password'],
    [/\bmacOS\b/g, 'Windows'],
    [/\bthe Trash\b/g, 'the Recycle Bin'],
    [/\bto Trash\b/g, 'to the Recycle Bin'],
    [/⌘ \(or Ctrl\)/g, 'Ctrl'],
    [/⌘/g, 'Ctrl'],
    [/\bMac\b/g, 'PC'],
  ],
  ru: [
    [/ или в Time Machine/g, ''],
    [/\(FileVault\)/g, '(BitLocker)'],
    [/учётная запись Mac\b/g, 'учётная запись Windows'],
    [/пароля от Mac\b/g, 'пароля от Windows'],
    [/\bmacOS\b/g, 'Windows'],
    [/⌘ \(или Ctrl\)/g, 'Ctrl'],
    [/⌘/g, 'Ctrl'],
    [/\bMac\b/g, 'ПК'],
  ],
};

// Texts whose Windows advice has no Linux counterpart are replaced whole.
export const linuxTextOverrides: Record<'en' | 'ru', Overrides> = {
  en: {
    'sec.disk.off':
      'Off. Whoever gets this computer or its disk can read the vault. Turn full-disk encryption on when the system is installed or in its disk settings.',
    'sec.disk.unknown':
      "Kelvo does not check this here. Look in the system's disk settings: with full-disk encryption on, nothing on the disk can be read without your password.",
    'settings.direct.hint.checking': 'A firewall on this computer may have to let Kelvo through. A direct connection needs that.',
    'settings.direct.hint.blocked':
      "This computer gave the app no address of its own, which usually means a firewall is not letting it onto the network. Shared sessions still work, through the sync server, with a little more delay. To allow it, let Kelvo through the firewall in the system's network settings.",
    'update.by_store': 'This copy does not update itself.',
  },
  ru: {
    'sec.disk.off':
      'Выключено. Кто получит этот компьютер или его диск, сможет прочитать хранилище. Включите шифрование всего диска при установке системы или в её настройках дисков.',
    'sec.disk.unknown':
      'Здесь Kelvo это не проверяет. Посмотрите в настройках дисков системы: когда диск зашифрован целиком, без вашего пароля с него ничего не прочитать.',
    'settings.direct.hint.checking':
      'Брандмауэру этого компьютера, возможно, придётся пропустить Kelvo. Для прямого соединения это нужно.',
    'settings.direct.hint.blocked':
      'Этот компьютер не дал приложению собственного адреса: обычно это значит, что брандмауэр не пускает его в сеть. Общие сессии всё равно работают, через сервер синхронизации, с чуть большей задержкой. Чтобы разрешить, пропустите Kelvo через брандмауэр в сетевых настройках системы.',
    'update.by_store': 'Эта копия не обновляется сама.',
  },
};

// Applied after the Windows rules, so they see Windows terms only. The Russian
// ones name the case forms the texts use, since "компьютер" declines.
export const linuxTextRules: Record<'en' | 'ru', Rule[]> = {
  en: [
    [/\bthis PC\b/g, 'this computer'],
    [/\bThis PC\b/g, 'This computer'],
    [/\bPC\b/g, 'computer'],
    [/\bthe Recycle Bin\b/g, 'the trash'],
    [/\bRecycle Bin\b/g, 'trash'],
    [/\bWindows account\b/g, 'user account'],
    [/\bWindows password\b/g, 'login password'],
    [/ \(BitLocker\)/g, ''],
  ],
  ru: [
    [/(на|в) этом ПК/g, '$1 этом компьютере'],
    [/этого ПК/g, 'этого компьютера'],
    [/этому ПК/g, 'этому компьютеру'],
    [/этим ПК/g, 'этим компьютером'],
    [/([Ээ])тот ПК/g, '$1тот компьютер'],
    [/ПК/g, 'компьютер'],
    [/учётная запись Windows/g, 'учётная запись пользователя'],
    [/пароля от Windows/g, 'пароля для входа в систему'],
    [/ \(BitLocker\)/g, ''],
  ],
};

function adapt(map: Record<string, string>, overrides: Overrides, rules: Rule[]) {
  for (const key of Object.keys(map)) {
    if (Object.hasOwn(overrides, key)) {
      map[key] = overrides[key];
      continue;
    }
    let text = map[key];
    for (const [pattern, replacement] of rules) text = text.replace(pattern, replacement);
    map[key] = text;
  }
}

// Once, in place, before anything is shown.
export function adaptTextsForPlatform(dictionaries: Record<'en' | 'ru', Record<string, string>>): void {
  for (const locale of ['en', 'ru'] as const) {
    adapt(dictionaries[locale], windowsTextOverrides[locale], windowsTextRules[locale]);
    adapt(dictionaries[locale], linuxTextOverrides[locale], linuxTextRules[locale]);
  }
}
