import './root/styles.css';

import { publishGoBack } from './kit';
import { mountApp } from './root/mount';
import { installDragRegions, installGlobalBridge } from './shell';

installGlobalBridge();
installDragRegions();
publishGoBack();

mountApp(document.getElementById('root')!);
