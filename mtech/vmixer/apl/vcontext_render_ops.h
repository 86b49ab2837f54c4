// Fills the resource loaders of the template side's renderer seam with the
// video context's loads: a loaded resource is the request (a vres), whose
// reference the receiver releases to give the claim back.
#pragma once

void vcontext_install_loaders(void);
