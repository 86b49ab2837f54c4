// Platform services for the plain-record modules: the host's display name, the
// user's preferred languages, new UUID texts, the machine name, resources and
// localized texts. Cached texts live for the whole process and are never
// freed; "new heap text" results are freed by the caller.
#pragma once

// The host's display name, built once (empty when the platform has none).
const char *cwu_apl_get_host_name(void);
// The user's preferred languages as two-letter codes each followed by ",",
// with "en" last ("fr,de,en"), built once.
const char *cwu_apl_get_preferred_languages(void);
// New heap text: a new UUID in upper-case 8-4-4-4-12 form.
char *cwu_apl_create_uuid(void);
// New heap text: the machine's processor architecture name.
char *cwu_apl_machine_name(void);
// New heap text: the "file:" URL or the path of a resource, or null when the
// program has no such resource.
char *cwu_apl_resource_url(const char *name);
char *cwu_apl_resource_path(const char *name);
// New heap text: the localized text of a key, the key itself when the string
// table has none.
char *cwu_apl_localized_string(const char *key);
