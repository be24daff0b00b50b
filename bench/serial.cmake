# CPU share of a message call
