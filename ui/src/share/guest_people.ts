// Who else is in each guest tab's room, as the host last said; dropped with
// the guest tab. Apart from the session so the tab's view needs no widget.
import { createTabStore } from '../stores/ui';

export interface Person {
  id: number;
  name: string;
}

export const useGuestPeople = createTabStore<Person[]>();

export const NOBODY: Person[] = [];
