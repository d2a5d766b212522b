// ddhost serve and scan (being written).
