# po_shell and the PiepOmat executable
