// Installs the renderer behind the template side's seam: fills the filter,
// output and loader operations of vmaker_render and calls each filter
// family's register function, which stores its create functions into the
// filter-type records. Called once at start-up, before makers create filters.
#pragma once

void vrender_install(void);
