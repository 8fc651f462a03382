#!/usr/bin/python3
"""The Dask tool of the package, varnock.convert_folder, where a script is
wanted: ``/usr/bin/python3 -m varnock.convert_folder FOLDER OUT`` runs the same.
Debian's python3-varnock installs it beside its README."""

import sys

from varnock.convert_folder import (convert_one, describe, exit_status, find_delta_files,  # noqa: F401
                                    main, remove_stale_partials, run, target_for)

if __name__ == "__main__":
    sys.exit(main())
