// Command names known to exist without a catalogue row, and the words known to
// follow some command prefixes.
const COMMAND_WORDS = `sudo su ssh sftp ftp telnet man info help echo printf read test true false exit logout clear reset alias unalias export unset set source bash sh zsh fish dash ksh csh tcsh exec eval time sleep wait jobs fg bg disown nohup nice renice xargs tee sed awk gawk cut tr sort uniq rev tac nl paste join comm column fold fmt split shuf seq yes expr bc dc jq yq xxd od hexdump strings base64 md5sum sha1sum sha256sum cksum openssl gpg ll la l dir vdir more most bat rg ag fd fzf locate updatedb whereis type command basename dirname realpath readlink mktemp dd sync truncate shred rmdir install rename file lsattr chattr chgrp umask getfacl setfacl gzip gunzip zcat bzip2 bunzip2 xz unxz zstd 7z rar unrar cpio ar mount umount fdisk parted mkfs fsck blkid findmnt swapon swapoff ncdu iotop iftop nload nethogs glances btop atop sar mpstat pidstat strace ltrace gdb perf lsmod modprobe rmmod insmod sysctl ulimit service chkconfig update-rc.d init telinit halt poweroff loginctl localectl resolvectl networkctl ifconfig route arp iwconfig nmcli nmtui ethtool tcpdump nmap mtr host whois socat ncat netcat ab wrk http httpie aria2c lftp apt-get apt-cache dpkg dpkg-query add-apt-repository zypper pacman yay brew port pkg rpm flatpak pip3 pipx python python2 python3 poetry uv conda virtualenv node nodejs npx yarn pnpm bun deno nvm ruby gem bundle rake rails php composer artisan java javac mvn gradle go cargo rustc rustup gcc g++ cc make cmake ninja perl lua dotnet podman buildah skopeo ctr crictl nerdctl helm k9s minikube kind k3s kubeadm kubelet terraform ansible ansible-playbook vagrant packer aws gcloud az doctl flyctl heroku vercel netlify gh hub svn hg mysqldump mysqladmin mariadb pg_dump pg_restore pg_ctl createdb dropdb sqlite3 mongo mongosh mongodump redis-server memcached apache2 apache2ctl apachectl httpd caddy haproxy traefik php-fpm supervisorctl supervisord fail2ban-client logrotate cron at batch anacron useradd userdel groupadd groupdel gpasswd chpasswd chage visudo groups users who finger lastlog vi nvim emacs micro ed joe pico code cal ncal units factor uname arch lsb_release lsusb lspci lshw dmidecode sensors hdparm smartctl df du ls cd bc`;

export const commandWords: ReadonlySet<string> = new Set(COMMAND_WORDS.split(/\s+/));

export const subcommandWords: Record<string, string[]> = Object.fromEntries(
  Object.entries({
    docker:
      'attach commit container context cp create diff events export history image import info kill load login logout manifest network node pause plugin port push rename save search secret service stack swarm system tag top trust unpause update version volume wait buildx builder',
    'docker compose': 'attach cp create events images kill ls pause port push rm run scale start top unpause version wait watch',
    'docker-compose':
      'build config create events exec images kill pause port ps pull push restart rm run start stop top unpause version',
    git: 'am apply archive bisect blame bundle cherry-pick clean config describe gc grep init merge mv notes rebase reflog restore revert rm shortlog show switch tag worktree submodule ls-files rev-parse',
    systemctl:
      'cat edit show mask unmask is-active is-enabled is-failed list-unit-files list-timers list-sockets kill isolate reboot poweroff suspend hibernate try-restart reload-or-restart reenable preset set-default get-default',
    apt: 'show purge policy depends rdepends full-upgrade dist-upgrade autoclean clean edit-sources reinstall',
    dnf: 'remove search info list upgrade autoremove clean repolist history group module',
    yum: 'remove search info list upgrade autoremove clean repolist history group',
    apk: 'del search info upgrade fix list cache',
    npm: 'start test publish init update uninstall outdated audit link ls exec login version cache',
    pm2: 'start stop delete reload status monit save startup show describe flush',
    kubectl:
      'create delete edit exec explain expose rollout scale set top port-forward config cluster-info version label annotate patch cp drain cordon uncordon taint',
    ufw: 'deny delete disable reload reset logging limit reject app',
    certbot: 'certonly certificates delete revoke',
    tmux: 'kill-session kill-server list-sessions new-session rename-session detach a',
    ip: 'addr address link route neigh rule netns l n',
    ps: '-aux -ef auxf -eo',
  }).map(([prefix, words]) => [prefix, words.split(' ')]),
);
