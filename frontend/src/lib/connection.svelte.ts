// The tab's link to the back end as the views see it: "up", "down" (nothing
// answers) or "forbidden" (what answers refuses this tab's token).
import { currentLink, onLink, type Link } from './bridge';

export const connection = $state({ link: currentLink() as Link });

onLink((link) => { connection.link = link; });
