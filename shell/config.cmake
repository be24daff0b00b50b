# po_config and po_mainscreen
